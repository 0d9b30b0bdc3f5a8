// The emulator answers every dataref the bridge subscribes to: each name
// of the bridge's table (every array element) that applies to X-Plane 11 or
// 12 has a value in that version, and the other version's weather names
// are never answered there. (The cockpit's wind indicator, read for
// X-Plane 11, is in both versions.)
#include <gtest/gtest.h>

#include <string>

#include "xpbridge/datarefs.h"
#include "xpemu/xplane_values.h"

namespace {

TEST(XpemuBridgeTable, EveryNameOfTheBridgeIsAnsweredByItsVersion) {
  const fr::simemu::SimValues values;
  for (const int major : {11, 12}) {
    fr::xpemu::XPlaneContext context;
    context.version = major;
    for (const fr::xpbridge::Dataref& row : fr::xpbridge::kDatarefs) {
      for (int i = 0; i < row.count; ++i) {
        const std::string name = fr::xpbridge::SubscriptionName(row, i);
        SCOPED_TRACE(name + " in X-Plane " + std::to_string(major));
        const bool answered = fr::xpemu::DatarefValue(name, values, context).has_value();
        if (fr::xpbridge::RowApplies(row, major)) {
          EXPECT_TRUE(answered);
        } else if (name.rfind("sim/weather/", 0) == 0) {
          EXPECT_FALSE(answered);
        }
      }
    }
  }
}

}  // namespace
