/*
 * Answers every permission query from public fields and counts each request, so a caller's
 * permission flow can be driven and checked without touching the system.
 */
#pragma once
#include "../Permissions.h"

#include <QList>

class FakePermissions : public Permissions {
public:
    bool accessibilityTrusted(bool prompt) override { if (prompt) ++m_accessibilityPrompts; return m_accessibility; }
    bool inputMonitoring() override { return m_inputMonitoring; }
    void requestInputMonitoring() override { ++m_inputMonitoringRequests; }
    Mic micStatus() override { return m_mic; }
    void requestMic(std::function<void(bool)> done) override
    {
        ++m_micRequests;
        // The callback runs at once, before requestMic returns, and gets true only for
        // Mic::Authorized; a null callback is still counted as a request.
        if (done) done(m_mic == Mic::Authorized);
    }
    bool openSettings(Area a) override { m_openedSettings.append(a); return m_settingsKnown; }

    bool m_accessibility = true;
    bool m_inputMonitoring = true;
    Mic m_mic = Mic::Authorized;
    bool m_settingsKnown = true; // a settings page exists for every area
    int m_accessibilityPrompts = 0;
    int m_inputMonitoringRequests = 0;
    int m_micRequests = 0;
    QList<Area> m_openedSettings;
};
