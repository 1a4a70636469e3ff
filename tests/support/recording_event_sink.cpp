#include "tests/support/recording_event_sink.h"

namespace zorvik::test {

void RecordingEventSink::record(std::string target, std::string_view event, std::string_view payload) {
  {
    std::lock_guard lock(mutex_);
    events_.push_back(RecordedEvent{std::move(target), std::string(event), std::string(payload)});
  }
  changed_.notify_all();
}

void RecordingEventSink::emit(std::string_view event, std::string_view payload_json) {
  record("*", event, payload_json);
}

void RecordingEventSink::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  record(std::string(label), event, payload_json);
}

std::vector<RecordedEvent> RecordingEventSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<RecordedEvent> RecordingEventSink::named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedEvent> out;
  for (const auto& e : events_)
    if (e.event == event) out.push_back(e);
  return out;
}

void RecordingEventSink::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool RecordingEventSink::wait_for(std::string_view event, size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    size_t seen = 0;
    for (const auto& e : events_) seen += e.event == event;
    return seen >= n;
  });
}

}  // namespace zorvik::test
