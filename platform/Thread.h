#pragma once
// Thread priority for the USB worker threads.

namespace Platform {

// The calling thread. Asks the system to run the calling thread ahead of normal threads; true
// when the system agreed. Where raising a priority needs privileges the thread keeps its
// priority and the call returns false; callers carry on either way.
bool RaiseCurrentThreadPriority();

} // namespace Platform
