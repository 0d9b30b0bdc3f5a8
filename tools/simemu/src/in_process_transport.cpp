/*
 * Emulates the message-window and shared-memory calls of the simlink transport inside one process,
 * so a client can talk to a Module without a real window system. Windows, mappings and atoms are
 * kept in maps keyed by handles. All handles come from one counter. A request sent to a window
 * names a mapping through an atom. SendTimeout looks up that mapping's block and lets the module
 * answer from it. Before that it applies the module's current faults: a dropped connection, no
 * answer, or a late answer.
 */
#include "simemu/in_process_transport.h"

#include <cstring>

namespace fr::simemu {
namespace {

constexpr uint32_t kMessageNumber = 0xC0DE;
// The error a dropped connection reports (ECONNRESET on Linux); any
// non-zero value means "failed with a system error" to the client.
constexpr uint32_t kConnectionReset = 104;

}  // namespace

// Every simulated wait goes through the injected pause function, so the caller decides how time
// passes.
InProcessTransport::InProcessTransport(Module& module, std::function<void(uint32_t)> pause,
                                       uint32_t processId)
    : m_module(module), m_pause(std::move(pause)), m_processId(processId) {}

InProcessTransport::~InProcessTransport() = default;

simlink::Handle InProcessTransport::FindModuleWindow(const char* className) {
  if (className == nullptr || !m_module.Serves(className)) return 0;
  // Window and mapping handles share m_nextHandle, so no window handle equals a mapping handle.
  const simlink::Handle handle = m_nextHandle++;
  // The flag marks a dropped connection; once set, every later send to this window fails.
  m_windows.emplace(handle, false);
  return handle;
}

void InProcessTransport::ReleaseModuleWindow(simlink::Handle window) {
  m_windows.erase(window);
}

uint32_t InProcessTransport::RegisterMessage(const char* name) {
  // Only this one name is registered; any other name gets 0.
  return name != nullptr && std::strcmp(name, "FsasmLib:IPC") == 0 ? kMessageNumber : 0;
}

uint16_t InProcessTransport::AddAtom(const char* name) {
  if (name == nullptr || name[0] == '\0') return 0;
  const uint16_t atom = m_nextAtom;
  // After 0xFFFF, numbering starts again at 0xC000; the assignment below then replaces any name
  // still held under that number.
  m_nextAtom = m_nextAtom == 0xFFFF ? 0xC000 : static_cast<uint16_t>(m_nextAtom + 1);
  m_atoms[atom] = name;
  return atom;
}

void InProcessTransport::DeleteAtom(uint16_t atom) {
  m_atoms.erase(atom);
}

// A taken name makes a later CreateMapping with it fail and report that the mapping already
// existed.
void InProcessTransport::TakeName(const std::string& name) {
  m_takenNames.insert(name);
}

simlink::Handle InProcessTransport::CreateMapping(const char* name, uint32_t size,
                                                  bool* alreadyExisted) {
  if (alreadyExisted != nullptr) *alreadyExisted = false;
  if (name == nullptr) return 0;
  // Names must be unique across taken names and live mappings. This uniqueness lets SendTimeout
  // find a block by name alone.
  bool taken = m_takenNames.count(name) != 0;
  for (const auto& [handle, mapping] : m_mappings) taken = taken || mapping.name == name;
  if (taken) {
    if (alreadyExisted != nullptr) *alreadyExisted = true;
    return 0;
  }
  Mapping mapping;
  mapping.name = name;
  mapping.block = std::make_unique<uint8_t[]>(size);  // zeroed, like a fresh mapping
  mapping.size = size;
  const simlink::Handle handle = m_nextHandle++;
  m_mappings.emplace(handle, std::move(mapping));
  return handle;
}

// Every view of a mapping is its single block, valid until CloseMapping; a request larger than the
// mapping gets null.
void* InProcessTransport::MapView(simlink::Handle mapping, uint32_t size) {
  const auto it = m_mappings.find(mapping);
  if (it == m_mappings.end() || size > it->second.size) return nullptr;
  return it->second.block.get();
}

// Nothing to do: the block belongs to the mapping, not to the view.
void InProcessTransport::UnmapView(void* /*view*/) {}

void InProcessTransport::CloseMapping(simlink::Handle mapping) {
  m_mappings.erase(mapping);
}

bool InProcessTransport::SendTimeout(simlink::Handle window, uint32_t msg, uintptr_t wParam,
                                     intptr_t /*lParam*/, uint32_t timeoutMs, uintptr_t* reply) {
  // Every call is counted, including failing ones.
  ++m_sends;
  const auto w = m_windows.find(window);
  if (w == m_windows.end() || w->second) {
    m_lastError = kConnectionReset;
    return false;
  }
  const Module::Faults faults = m_module.GetFaults();
  // Marks the window so that the drop persists after the fault ends.
  if (faults.dropConnection) {
    w->second = true;
    m_lastError = kConnectionReset;
    return false;
  }
  // A late answer that reaches the timeout is treated like no answer: the whole timeout passes and
  // the call fails with error 0.
  if (faults.stopAnswering || faults.answerLateMs >= timeoutMs) {
    m_pause(timeoutMs);
    m_lastError = 0;
    return false;
  }
  if (faults.answerLateMs != 0) m_pause(faults.answerLateMs);
  // Other messages succeed with reply 0 and no module involvement.
  if (msg != kMessageNumber) {
    if (reply != nullptr) *reply = 0;
    m_lastError = 0;
    return true;
  }
  // The block named by the atom, as the module would find it.
  const auto atom = m_atoms.find(static_cast<uint16_t>(wParam));
  Mapping* mapping = nullptr;
  if (atom != m_atoms.end()) {
    for (auto& [handle, m] : m_mappings) {
      if (m.name == atom->second) mapping = &m;
    }
  }
  const uint32_t value =
      mapping != nullptr ? m_module.Answer(mapping->block.get(), mapping->size) : 0;
  if (reply != nullptr) *reply = value;
  m_lastError = 0;
  return true;
}

void InProcessTransport::Pause(uint32_t ms) {
  ++m_pauses;
  m_pause(ms);
}

}  // namespace fr::simemu
