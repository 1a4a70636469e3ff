// Where the back end's events go: every window, or one window by its label.
// The window shell implements it; tests record with RecordingEventSink
// (tests/support/recording_event_sink.h).
#pragma once

#include <string_view>

namespace zorvik {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // `payload_json` is the event's payload as JSON text ("null" for none),
  // passed on unchanged so that records keep their key order (write records
  // with their serializer, generic values with rec::write_json). Delivery
  // failures are the sink's own: callers never learn of them.
  virtual void emit(std::string_view event, std::string_view payload_json) = 0;
  virtual void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) = 0;
};

}  // namespace zorvik
