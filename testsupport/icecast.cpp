/*
 * Runs an icecast2 server for tests. It picks a loopback port, writes a configuration into the
 * caller's folder, starts the server as a Child that logs to a file, and polls until the port
 * accepts connections. Freeze and Stop act through signals to the child. Stop also waits until the
 * port no longer accepts, so a following Start can use it again. Start calls Stop first, so the
 * same object can be started again.
 */
#include "testsupport/icecast.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

namespace testsupport {
namespace {

// A loopback address in network byte order; port 0 leaves the choice to bind.
sockaddr_in Local(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Binding to port 0 makes the kernel choose a port, and getsockname reads it back. The socket is
// then closed, so the port is free but may be taken before the server binds it. Returns 0 on any
// failure.
int FreeLocalPort() {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return 0;
  sockaddr_in address = Local(0);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

bool LocalPortAccepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  const sockaddr_in address = Local(port);
  // True only when a connect succeeds, that is, when something is listening.
  const bool ok = connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(s);
  return ok;
}

bool Icecast::Start(const std::filesystem::path& folder, const std::string& source_password, int port) {
  Stop();
  folder_ = folder;
  password_ = source_password;
  // With port 0 a free port is chosen. If that fails too, port_ stays 0.
  port_ = port ? port : FreeLocalPort();
  std::filesystem::create_directories(folder);
  const std::string base = folder.string();
  // Logs go to standard error (the log file), so the server needs to write nothing in the
  // folder once it has given up root.
  std::string security = "<security><chroot>0</chroot>";
  // The server is told to change owner to nobody/nogroup only when this process runs with
  // effective uid 0.
  if (geteuid() == 0) security += "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
  security += "</security>";
  // The admin password is the source password followed by "-admin". The "-" log targets send
  // access and error logs to the server's output, which the Child appends to icecast.log.
  std::ofstream(folder / "icecast.xml")
      << "<icecast>\n"
         "<location>test</location><admin>test@localhost</admin>\n"
         "<limits><clients>32</clients><sources>16</sources><queue-size>4194304</queue-size>"
         "<client-timeout>30</client-timeout><header-timeout>5</header-timeout><source-timeout>5</source-timeout>"
         "<burst-on-connect>0</burst-on-connect><burst-size>0</burst-size></limits>\n"
         "<authentication><source-password>"
      << source_password << "</source-password><admin-user>admin</admin-user><admin-password>" << source_password
      << "-admin</admin-password></authentication>\n"
         "<hostname>127.0.0.1</hostname>\n"
         "<listen-socket><port>"
      << port_ << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n"
         "<mount type=\"default\"><mp3-metadata-interval>2048</mp3-metadata-interval></mount>\n"
         "<paths><basedir>" << base << "</basedir><logdir>" << base
      << "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
         "<logging><accesslog>-</accesslog><errorlog>-</errorlog><loglevel>3</loglevel></logging>\n"
      << security << "\n</icecast>\n";
  ChildOptions options;
  options.log_file = (folder / "icecast.log").string();
  child_ = std::make_unique<Child>(std::vector<std::string>{ICECAST_PROGRAM, "-c", (folder / "icecast.xml").string()},
                                   options);
  if (!child_->started()) {
    child_.reset();
    return false;
  }
  // Up to 200 rounds, each a connect attempt and then up to 50 ms of waiting for an exit: about 10
  // s in all. An exit ends the loop early.
  for (int i = 0; i < 200; ++i) {
    if (LocalPortAccepts(port_)) return true;
    if (child_->Wait(std::chrono::milliseconds(50)) >= 0) break;
  }
  Stop();
  return false;
}

void Icecast::Freeze(bool frozen) {
  if (child_) child_->Signal(frozen ? SIGSTOP : SIGCONT);
}

void Icecast::Stop() {
  if (!child_) return;
  // A server stopped by Freeze must be continued so it can act on SIGTERM.
  child_->Signal(SIGCONT);
  child_->Signal(SIGTERM);
  // It gets 5 s to end after SIGTERM, then SIGKILL.
  if (child_->Wait(std::chrono::seconds(5)) < 0) child_->Kill();
  child_.reset();
  // The port is free again once nothing accepts on it.
  for (int i = 0; i < 100 && LocalPortAccepts(port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

}  // namespace testsupport
