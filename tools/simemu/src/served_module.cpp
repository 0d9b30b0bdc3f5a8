#include "simemu/served_module.h"

#ifdef _WIN32
#include "modserver/win32_server.h"
#include "simlink/win32_transport.h"
#else
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "modserver/posix_server.h"
#include "simlink/posix_transport.h"
#endif

namespace fr::simemu {

#ifdef _WIN32

struct ServedModule::Server : modserver::Win32Server {
  using modserver::Win32Server::Win32Server;
};

ServedModule::ServedModule(Module::Config config) : m_module(config) {}

ServedModule::~ServedModule() {
  Stop();
}

bool ServedModule::Start(std::string* error) {
  if (!m_server) m_server = std::make_unique<Server>(m_module);
  return m_server->Start(error);
}

std::unique_ptr<simlink::Transport> ServedModule::MakeTransport() const {
  return std::make_unique<simlink::Win32Transport>();
}

const char* ServedModule::TransportName() {
  return "win32";
}

std::unique_ptr<simlink::Transport> MakeDefaultTransport() {
  return std::make_unique<simlink::Win32Transport>();
}

#else

struct ServedModule::Server : modserver::PosixServer {
  using modserver::PosixServer::PosixServer;
};

ServedModule::ServedModule(Module::Config config) : m_module(config) {
  // A private runtime directory: parallel tests and a running simemu never
  // meet this module.
  std::string pattern = (std::filesystem::temp_directory_path() / "simemu-XXXXXX").string();
  if (::mkdtemp(pattern.data()) != nullptr) m_dir = pattern;
}

ServedModule::~ServedModule() {
  Stop();
  std::error_code ignored;
  if (!m_dir.empty()) std::filesystem::remove_all(m_dir, ignored);
}

bool ServedModule::Start(std::string* error) {
  if (m_dir.empty()) {
    if (error != nullptr) *error = "cannot create a runtime directory";
    return false;
  }
  if (!m_server) m_server = std::make_unique<Server>(m_module, m_dir);
  return m_server->Start(error);
}

std::unique_ptr<simlink::Transport> ServedModule::MakeTransport() const {
  return std::make_unique<simlink::PosixTransport>(m_dir);
}

const char* ServedModule::TransportName() {
  return "posix";
}

std::unique_ptr<simlink::Transport> MakeDefaultTransport() {
  return std::make_unique<simlink::PosixTransport>();
}

#endif

void ServedModule::Stop() {
  if (m_server) m_server->Stop();
}

}  // namespace fr::simemu
