#include "platform/linux/DeviceChangeWatcher.h"
#include "platform/linux/VirtualBus.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace Platform::Linux {

namespace {
// Changes that follow each other within this time are reported as one.
constexpr int CoalesceMs = 20;
constexpr std::uint32_t WatchedChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
} // namespace

DeviceChangeWatcher::DeviceChangeWatcher(std::function<void()> onChange)
    : m_onChange(std::move(onChange)), m_root(VirtualBus::BusRoot())
{
    m_inotifyFd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    m_stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_inotifyFd < 0 || m_stopFd < 0)
        return;
    VirtualBus::EnsureFolder(m_root);
    m_rootWatch = inotify_add_watch(m_inotifyFd, m_root.c_str(), WatchedChanges | IN_ONLYDIR);
    if (DIR* directory = opendir(m_root.c_str())) {
        while (dirent* entry = readdir(directory)) {
            if (entry->d_name[0] != '.')
                WatchFolder(m_root + "/" + entry->d_name);
        }
        closedir(directory);
    }
    m_thread = std::thread([this] { Run(); });
}

DeviceChangeWatcher::~DeviceChangeWatcher()
{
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

void DeviceChangeWatcher::WatchFolder(const std::string& path)
{
    inotify_add_watch(m_inotifyFd, path.c_str(), WatchedChanges | IN_ONLYDIR);
}

bool DeviceChangeWatcher::ReadEvents()
{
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
                changed = true; // events were lost: assume the worst
                continue;
            }
            if (event->len == 0 || event->name[0] == '.')
                continue; // the hidden half of a device plugging in
            changed = true;
            // A class folder made after we started is watched from now on.
            if (event->wd == m_rootWatch && (event->mask & IN_ISDIR) &&
                (event->mask & (IN_CREATE | IN_MOVED_TO)))
                WatchFolder(m_root + "/" + event->name);
        }
    }
}

void DeviceChangeWatcher::Run()
{
    pollfd fds[2] = {{m_stopFd, POLLIN, 0}, {m_inotifyFd, POLLIN, 0}};
    bool changed = false;
    for (;;) {
        // While a change is waiting to be reported, wait only as long as a burst may last.
        int ready = poll(fds, 2, changed ? CoalesceMs : -1);
        if (ready < 0 && errno != EINTR)
            return;
        if (fds[0].revents & POLLIN)
            return;
        if (ready > 0 && (fds[1].revents & POLLIN)) {
            changed = ReadEvents() || changed;
            continue;
        }
        if (ready == 0 && changed) {
            changed = false;
            m_onChange();
        }
    }
}

} // namespace Platform::Linux
