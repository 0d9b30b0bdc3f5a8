// The production worker: the recording loop FSUIPCread_DoWork on its own
// thread, with the real clock, sleep, simulator link, METAR retrieval and
// report writer.
#pragma once

#include <filesystem>
#include <memory>

#include "worker.h"

namespace fr::app {

// The worker the program runs; null when this build has no recording loop.
// filesFolder holds the default report folder, the fallback of a report
// that cannot be written where chosen; empty: the working folder.
[[nodiscard]] std::unique_ptr<Worker> CreateRecorderWorker(
    const std::filesystem::path& filesFolder = {});

}  // namespace fr::app
