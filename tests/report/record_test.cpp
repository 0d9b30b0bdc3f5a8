// The record as the loop creates it and the two append operations.
#include "report/record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// NewFlightRecord must allocate every block and seed both tracks and event with exactly one
// disengaged optional. The appends tested below fill that placeholder first instead of pushing
// after it.
TEST(NewFlightRecord, EveryBlockDefaultAndBothArraysOneEmptyElement) {
  const JSON::Json_record record = JSON::NewFlightRecord();
  ASSERT_TRUE(record.start_rec && record.take_off && record.landing && record.lift_off &&
              record.fifty && record.touch_down && record.end_rec);
  // The default aircraft text compares equal to a one-character string holding a NUL, not to an
  // empty string.
  EXPECT_EQ(record.start_rec->Acft, std::string(1, '\0'));
  EXPECT_FALSE(record.take_off->Metar.has_value());
  ASSERT_TRUE(record.tracks && record.event);
  ASSERT_EQ(record.tracks->size(), 1u);
  ASSERT_EQ(record.event->size(), 1u);
  EXPECT_FALSE((*record.tracks)[0].has_value());
  EXPECT_FALSE((*record.event)[0].has_value());
}

// Zero appends leave the single unused placeholder. One append fills it, so the size stays 1. Each
// further append adds one element, while the counter always equals the number of appends.
TEST(RecordEvent, FirstFillsTheEmptyElementThenOneMorePerEvent) {
  struct Case {
    int appends;
    std::size_t size;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}}) {
    SCOPED_TRACE(c.appends);
    JSON::Json_record record = JSON::NewFlightRecord();
    int32_t iCntEvent = 0;
    for (int i = 0; i < c.appends; ++i) {
      // Each append gets its own timestamp and text, so stored element i can be matched to append
      // i below.
      JSON::record_event(record, iCntEvent, 1700000000 + i, "event " + std::to_string(i));
    }
    EXPECT_EQ(iCntEvent, c.appends);
    ASSERT_EQ(record.event->size(), c.size);
    for (int i = 0; i < c.appends; ++i) {
      const auto& stored = (*record.event)[static_cast<std::size_t>(i)];
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->TS, 1700000000 + i);
      EXPECT_EQ(stored->event, "event " + std::to_string(i));
    }
    // With no appends the placeholder must still be disengaged, not default-filled.
    if (c.appends == 0) {
      EXPECT_FALSE((*record.event)[0].has_value());
    }
  }
}

// All three events share one timestamp, so only insertion order tells them apart. A tick past 32
// bits shows TS keeps its full 64-bit value.
TEST(RecordEvent, EventsOfOneTickKeepTheirOrder) {
  JSON::Json_record record = JSON::NewFlightRecord();
  int32_t iCntEvent = 0;
  const int64_t tick = 5'000'000'000;  // above 2^32
  for (const char* text : {"Engine 1 started", "Engine 2 started", "Parking brake released"}) {
    JSON::record_event(record, iCntEvent, tick, text);
  }
  ASSERT_EQ(record.event->size(), 3u);
  EXPECT_EQ((*record.event)[0]->event, "Engine 1 started");
  EXPECT_EQ((*record.event)[1]->event, "Engine 2 started");
  EXPECT_EQ((*record.event)[2]->event, "Parking brake released");
  for (const auto& event : *record.event) EXPECT_EQ(event->TS, tick);
}

// Unlike the event counter, the track counter starts at 1. After n appends it reads 1 + n, while
// the array holds max(1, n) elements; for example, 2 appends give counter 3 and size 2.
TEST(AppendTrack, FirstFillsTheEmptyElementThenOneMorePerSample) {
  struct Case {
    int appends;
    std::size_t size;
  };
  for (const Case c : {Case{0, 1}, Case{1, 1}, Case{2, 2}, Case{3, 3}}) {
    SCOPED_TRACE(c.appends);
    JSON::Json_record record = JSON::NewFlightRecord();
    // Starting at 1 makes the first append land in the placeholder at index 0.
    int32_t iCntTrack = 1;
    for (int i = 0; i < c.appends; ++i) {
      JSON::Json_track& sample = JSON::AppendTrack(record, iCntTrack);
      sample.TS = 100 + i;
      sample.AltMSL = 1000 * i;
    }
    EXPECT_EQ(iCntTrack, 1 + c.appends);
    ASSERT_EQ(record.tracks->size(), c.size);
    for (int i = 0; i < c.appends; ++i) {
      const auto& stored = (*record.tracks)[static_cast<std::size_t>(i)];
      ASSERT_TRUE(stored.has_value());
      EXPECT_EQ(stored->TS, 100 + i);
      EXPECT_EQ(stored->AltMSL, 1000 * i);
    }
    if (c.appends == 0) {
      EXPECT_FALSE((*record.tracks)[0].has_value());
    }
  }
}

// With the counter at 1, AppendTrack targets index 0 and replaces whatever sample is there with a
// default one, so the stored ias of 250 reads back as 0.
TEST(AppendTrack, ReturnsAFreshSampleEvenWhereOneWasStoredBefore) {
  JSON::Json_record record = JSON::NewFlightRecord();
  (*record.tracks)[0].emplace().ias = 250;
  int32_t iCntTrack = 1;
  JSON::Json_track& sample = JSON::AppendTrack(record, iCntTrack);
  EXPECT_EQ(sample.ias, 0);
  // The returned reference points into the optional held by the array, so fields set through it
  // land in the record itself.
  EXPECT_EQ(&sample, &*(*record.tracks)[0]);
}

// Counters out of step with the record must never index outside an array or
// drop a stored element.
TEST(Appends, CountersOutOfStepWithTheRecordStaySafe) {
  // A default-constructed record has neither array; each append must create its array with one
  // element before writing.
  JSON::Json_record bare;  // no arrays at all
  int32_t iCntEvent = 0;
  int32_t iCntTrack = 1;
  JSON::record_event(bare, iCntEvent, 1, "first");
  JSON::AppendTrack(bare, iCntTrack).TS = 1;
  ASSERT_TRUE(bare.event && bare.tracks);
  EXPECT_EQ(bare.event->size(), 1u);
  EXPECT_EQ(bare.tracks->size(), 1u);

  JSON::Json_record record = JSON::NewFlightRecord();
  iCntEvent = 0;
  for (int i = 0; i < 3; ++i) JSON::record_event(record, iCntEvent, i, "kept");
  // With three stored events and the counter at 1, the next event writes index 1 and the size
  // stays 3, so index 2 still reads "kept".
  iCntEvent = 1;  // lags behind the array
  JSON::record_event(record, iCntEvent, 9, "overwrites the second");
  ASSERT_EQ(record.event->size(), 3u);
  EXPECT_EQ((*record.event)[2]->event, "kept");
  EXPECT_EQ((*record.event)[1]->event, "overwrites the second");

  // A negative counter is treated as zero: the event lands at index 0 and the counter then reads
  // 1.
  iCntEvent = -5;
  JSON::record_event(record, iCntEvent, 10, "negative counter");
  EXPECT_EQ(iCntEvent, 1);
  EXPECT_EQ((*record.event)[0]->event, "negative counter");

  // A track counter of 0 behaves like 1: index 0 is filled, the counter ends at 2 and the
  // single-element array does not grow.
  iCntTrack = 0;
  JSON::AppendTrack(record, iCntTrack);
  EXPECT_EQ(iCntTrack, 2);
  EXPECT_EQ(record.tracks->size(), 1u);
}

}  // namespace
