// An event sink that records every event it is given, in order. Safe to use
// from several threads; tests wait for events that detached tasks send.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/events.h"

namespace zorvik::test {

struct RecordedEvent {
  std::string target;  // "*" for every window, else the window's label
  std::string event;
  std::string payload;  // JSON text
  bool operator==(const RecordedEvent&) const = default;
};

class RecordingEventSink final : public EventSink {
 public:
  void emit(std::string_view event, std::string_view payload_json) override;
  void emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;

  std::vector<RecordedEvent> events() const;
  // The events with this name, in order.
  std::vector<RecordedEvent> named(std::string_view event) const;
  void clear();
  // Waits (in real time, at most `limit`) until at least n events with this
  // name were recorded; returns whether they were.
  bool wait_for(std::string_view event, size_t n = 1,
                std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) const;

 private:
  void record(std::string target, std::string_view event, std::string_view payload);
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedEvent> events_;
};

}  // namespace zorvik::test
