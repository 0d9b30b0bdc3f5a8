// The flight record: the in-memory image of the one flight a program run
// records. Its JSON text (json.h) is the content of the report file, so the
// classes, their field names, types, order and initial values are the report
// format itself and must not change.
//
// Block fields, array fields and array elements can be empty (written as
// null); they are std::optional here. Strings are held as UTF-8.
//
// Thread: the record is created, filled and serialised on the recording
// loop's worker thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace JSON {

// An owning reference that can be empty (null in the JSON text).
template <class T>
using Ref = std::optional<T>;

// An owning array reference whose elements can each be empty.
template <class T>
using Array = std::optional<std::vector<std::optional<T>>>;

// The initial value of every string field: one U+0000 character.
inline const std::string kNulText{std::string(1, '\0')};

class Json_start_record {
 public:
  std::string Clk_simu_Z = kNulText;
  std::string Acft = kNulText;
  std::string Duzorav = kNulText;
};

class Json_end_record {
 public:
  int32_t FL100SpdTime = 0;
  int32_t FL100SpdMax = 0;
};

class Json_event_record {
 public:
  int64_t TS = 0;
  std::string event = kNulText;
};

class Json_metar {
 public:
  std::string RawText = kNulText;
};

class Json_arpt_data {
 public:
  Array<Json_metar> Metar;
  int32_t Baro = 0;
  int32_t QNH = 0;
  int32_t Visi = 0;
  int32_t CldCeiling = 0;
  int32_t OAT = 0;
  int32_t WdDeg = 0;
  int32_t WdKts = 0;
  int32_t IAS = 0;
  int32_t HDG = 0;
  int32_t Fuel = 0;
  int32_t ZFW = 0;
};

class Json_track {
 public:
  int64_t TS = 0;
  double Lat = 0.0;
  double Lon = 0.0;
  int32_t AltMSL = 0;
  int32_t Altimeter = 0;
  int32_t ias = 0;
  int32_t baro = 0;
};

class Json_ldg_data {
 public:
  int64_t TS = 0;
  int32_t RadioAlt = 0;
  int32_t Vario = 0;
  int32_t ias = 0;
};

// The root. Its constructor sets nothing: every block starts empty. Use
// NewFlightRecord() for the record as the recording loop creates it.
class Json_record {
 public:
  Ref<Json_start_record> start_rec;
  Ref<Json_arpt_data> take_off;
  Ref<Json_arpt_data> landing;
  Ref<Json_ldg_data> lift_off;
  Ref<Json_ldg_data> fifty;
  Ref<Json_ldg_data> touch_down;
  Ref<Json_end_record> end_rec;
  Array<Json_track> tracks;
  Array<Json_event_record> event;
};

// The record as the recording loop creates it: every block a new default
// instance, tracks and event each one empty (null) element.
Json_record NewFlightRecord();

// Appends one event. iCntEvent is the number of events stored so far (0 at
// the start): the first event fills the empty element the record was created
// with, every later one makes the array one longer. A missing array is
// created; a negative counter counts as 0; a counter behind the array's
// length never shrinks it (the element at the counter is overwritten).
void record_event(Json_record& record, int32_t& iCntEvent, int64_t time, std::string text);

// Appends one track sample and returns it for the caller to fill. iCntTrack
// is one more than the number of samples taken (1 at the start): the first
// sample fills the empty element, every later one makes the array one longer.
// The sample is a new default Json_track; the reference stays valid until the
// next AppendTrack on the same record. A missing array is created; a counter
// below 1 counts as 1; a counter behind the array's length never shrinks it.
Json_track& AppendTrack(Json_record& record, int32_t& iCntTrack);

}  // namespace JSON
