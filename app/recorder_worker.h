// The production worker: the recording loop FSUIPCread_DoWork on its own
// thread, with the real clock, sleep, simulator link, METAR retrieval and
// report writer.
#pragma once

#include <memory>

#include "worker.h"

namespace fr::app {

// The worker the program runs; null when this build has no recording loop.
[[nodiscard]] std::unique_ptr<Worker> CreateRecorderWorker();

}  // namespace fr::app
