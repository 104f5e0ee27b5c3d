/*
 * Ties a one-shot timer from the service to the derived engine's OnTimeout; the timer is destroyed
 * with the object.
 */
#include "msg/CProtocolTimer.h"

CProtocolTimer::CProtocolTimer(CTimerService& timers)
    : m_timers(timers), m_timer(timers.CreateTimer([this] { OnTimeout(); })) {}

CProtocolTimer::~CProtocolTimer() = default;

void CProtocolTimer::StartTimeout(uint32_t milliseconds) { m_timer->Start(milliseconds); }

void CProtocolTimer::StopTimeout() { m_timer->Stop(); }

bool CProtocolTimer::IsTimeoutRunning() const { return m_timer->IsRunning(); }
