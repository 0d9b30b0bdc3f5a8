#include "report/record.h"

#include <cstddef>
#include <utility>

namespace JSON {

namespace {

// Makes `array` hold at least `size` elements, keeping the existing ones. A
// counter that lags behind the array never shrinks it, so no stored element
// can be lost, and an array that was never created is created here.
template <class T>
std::vector<std::optional<T>>& GrowTo(Array<T>& array, std::size_t size) {
  if (!array) array.emplace();
  if (array->size() < size) array->resize(size);
  return *array;
}

}  // namespace

Json_record NewFlightRecord() {
  Json_record record;
  record.start_rec.emplace();
  record.take_off.emplace();
  record.landing.emplace();
  record.lift_off.emplace();
  record.fifty.emplace();
  record.touch_down.emplace();
  record.end_rec.emplace();
  record.tracks.emplace(1);
  record.event.emplace(1);
  return record;
}

void record_event(Json_record& record, int32_t& iCntEvent, int64_t time, std::string text) {
  // A negative counter can only come from a caller's mistake; it would index
  // outside the array, so it counts as "nothing stored yet".
  if (iCntEvent < 0) iCntEvent = 0;
  const auto index = static_cast<std::size_t>(iCntEvent);
  auto& events = GrowTo(record.event, index + 1);
  events[index].emplace();
  events[index]->TS = time;
  events[index]->event = std::move(text);
  ++iCntEvent;
}

Json_track& AppendTrack(Json_record& record, int32_t& iCntTrack) {
  // iCntTrack is one-based; below 1 it would index outside the array.
  if (iCntTrack < 1) iCntTrack = 1;
  const auto index = static_cast<std::size_t>(iCntTrack - 1);
  auto& tracks = GrowTo(record.tracks, index + 1);
  Json_track& sample = tracks[index].emplace();
  ++iCntTrack;
  return sample;
}

}  // namespace JSON
