#pragma once
// Watches the virtual bus for device interfaces that appear or go away (inotify on the bus root
// and every class folder) and reports each burst of changes once. Linux only.

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <thread>

namespace Platform::Linux {

class DeviceChangeWatcher {
public:
  // Changes that follow each other within Quiet are reported as one; a burst that goes on is
  // still reported at least every Longest.
  static constexpr std::chrono::milliseconds Quiet{20};
  static constexpr std::chrono::milliseconds Longest{100};

  // Starts watching at once. onChange runs on the watcher's own thread.
  explicit DeviceChangeWatcher(std::function<void()> onChange);
  ~DeviceChangeWatcher(); // stops the thread; no call of onChange after it returns
  DeviceChangeWatcher(const DeviceChangeWatcher&) = delete;
  DeviceChangeWatcher& operator=(const DeviceChangeWatcher&) = delete;

  bool IsWatching() const { return m_inotifyFd >= 0; }

private:
  void Run();
  // Watches the root and every class folder in it, if the root exists; idempotent.
  void WatchRoot();
  void WatchFolder(const std::string& path);
  void Forget(int watch);
  bool ReadEvents(); // true when a device change was among them

  std::function<void()> m_onChange;
  int m_inotifyFd = -1;
  int m_stopFd = -1;
  // The root's parent is watched too, so that a root that is removed and made again (a cleaner
  // of temporary files) is watched again.
  int m_parentWatch = -1;
  int m_rootWatch = -1;
  std::map<int, std::string> m_folderWatches;
  std::string m_root;
  std::string m_rootName;
  std::thread m_thread;
};

} // namespace Platform::Linux
