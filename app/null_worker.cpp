// Builds without the recording loop: the window runs alone.
#include "recorder_worker.h"

namespace fr::app {

std::unique_ptr<Worker> CreateRecorderWorker(const std::filesystem::path& /*filesFolder*/) {
  return nullptr;
}

}  // namespace fr::app
