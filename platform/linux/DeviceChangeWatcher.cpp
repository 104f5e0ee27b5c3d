#include "platform/linux/DeviceChangeWatcher.h"
#include "platform/linux/VirtualBus.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Platform::Linux {

namespace {
constexpr std::uint32_t WatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
// A watched folder that goes away: its watch is of no use any more.
constexpr std::uint32_t FolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
} // namespace

DeviceChangeWatcher::DeviceChangeWatcher(std::function<void()> onChange)
    : m_onChange(std::move(onChange)), m_root(VirtualBus::BusRoot()) {
  m_inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_inotifyFd < 0 || m_stopFd < 0)
    return;
  VirtualBus::EnsureFolder(m_root);
  const std::filesystem::path root(m_root);
  m_rootName = root.filename().string();
  m_parentWatch = inotify_add_watch(m_inotifyFd, root.parent_path().c_str(),
                                    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR);
  WatchRoot();
  m_thread = std::thread([this] { Run(); });
}

DeviceChangeWatcher::~DeviceChangeWatcher() {
  if (m_thread.joinable()) {
    std::uint64_t one = 1;
    (void)!write(m_stopFd, &one, sizeof one);
    m_thread.join();
  }
  if (m_inotifyFd >= 0)
    close(m_inotifyFd);
  if (m_stopFd >= 0)
    close(m_stopFd);
}

void DeviceChangeWatcher::WatchRoot() {
  // The root's watch comes first: a class folder made after the listing below is then seen
  // being made.
  const int watch = inotify_add_watch(m_inotifyFd, m_root.c_str(), WatchedChanges | FolderGone | IN_ONLYDIR);
  if (watch < 0)
    return;
  m_rootWatch = watch;
  if (DIR* directory = opendir(m_root.c_str())) {
    while (dirent* entry = readdir(directory)) {
      if (entry->d_name[0] != '.')
        WatchFolder(m_root + "/" + entry->d_name);
    }
    closedir(directory);
  }
}

void DeviceChangeWatcher::WatchFolder(const std::string& path) {
  const int watch = inotify_add_watch(m_inotifyFd, path.c_str(), WatchedChanges | FolderGone | IN_ONLYDIR);
  if (watch >= 0)
    m_folderWatches[watch] = path;
}

void DeviceChangeWatcher::Forget(int watch) {
  // A folder moved elsewhere keeps its watch, which would report a folder that is no longer
  // part of the bus.
  inotify_rm_watch(m_inotifyFd, watch);
  if (watch == m_rootWatch)
    m_rootWatch = -1;
  m_folderWatches.erase(watch);
}

bool DeviceChangeWatcher::ReadEvents() {
  bool changed = false;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    ssize_t length = read(m_inotifyFd, buffer, sizeof buffer);
    if (length <= 0)
      return changed;
    for (ssize_t offset = 0; offset + static_cast<ssize_t>(sizeof(inotify_event)) <= length;) {
      auto* event = reinterpret_cast<inotify_event*>(buffer + offset);
      offset += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        // Events were lost: assume the worst, and that folders were made unseen.
        changed = true;
        WatchRoot();
        continue;
      }
      if (event->wd == m_parentWatch) {
        if (event->len == 0 || m_rootName != event->name)
          continue; // the root's neighbours are none of our business
        changed = true;
        if (event->mask & (IN_CREATE | IN_MOVED_TO))
          WatchRoot();
        continue;
      }
      if (event->mask & FolderGone) {
        if (event->wd == m_rootWatch || m_folderWatches.count(event->wd)) {
          changed = true;
          Forget(event->wd);
        }
        continue;
      }
      if (event->len == 0 || event->name[0] == '.')
        continue; // the hidden half of a device plugging in
      changed = true;
      // A class folder made after we started is watched from now on.
      if (event->wd == m_rootWatch && (event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)))
        WatchFolder(m_root + "/" + event->name);
    }
  }
}

void DeviceChangeWatcher::Run() {
  using Clock = std::chrono::steady_clock;
  pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_inotifyFd, POLLIN, 0}};
  bool changed = false;
  Clock::time_point first{};  // the first change not yet reported
  Clock::time_point latest{}; // the latest one
  for (;;) {
    int timeout = -1;
    if (changed) {
      // Report once the burst has been quiet for a while, or has gone on too long.
      const Clock::time_point due = std::min(latest + Quiet, first + Longest);
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
      timeout = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    const int ready = timeout == 0 ? 0 : poll(fds, 2, timeout);
    if (ready < 0 && errno != EINTR)
      return;
    if (ready > 0 && (fds[0].revents & POLLIN))
      return;
    if (ready > 0 && (fds[1].revents & POLLIN)) {
      if (ReadEvents()) {
        latest = Clock::now();
        if (!changed)
          first = latest;
        changed = true;
      }
      continue;
    }
    if (ready == 0 && changed) {
      changed = false;
      m_onChange();
    }
  }
}

} // namespace Platform::Linux
