#pragma once
// Watches the virtual bus for device interfaces that appear or go away (inotify on the bus root
// and every class folder) and reports each burst of changes once. Linux only.

#include <functional>
#include <string>
#include <thread>

namespace Platform::Linux {

class DeviceChangeWatcher {
public:
    // Starts watching at once. onChange runs on the watcher's own thread.
    explicit DeviceChangeWatcher(std::function<void()> onChange);
    ~DeviceChangeWatcher(); // stops the thread; no call of onChange after it returns
    DeviceChangeWatcher(const DeviceChangeWatcher&) = delete;
    DeviceChangeWatcher& operator=(const DeviceChangeWatcher&) = delete;

    bool IsWatching() const { return m_inotifyFd >= 0; }

private:
    void Run();
    void WatchFolder(const std::string& path);
    bool ReadEvents(); // true when a device change was among them

    std::function<void()> m_onChange;
    int m_inotifyFd = -1;
    int m_stopFd = -1;
    int m_rootWatch = -1;
    std::string m_root;
    std::thread m_thread;
};

} // namespace Platform::Linux
