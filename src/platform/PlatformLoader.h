#pragma once
#include "Platform.h"

// TAVI_PLATFORM=fake selects the fakes; otherwise the session decides: X11, a Wayland
// session (each capability by the mechanism BackendChoice picks, our windows on
// Xwayland), else implementations that report "unavailable".
class PlatformLoader {
public:
    static std::unique_ptr<Platform> load();
    static std::unique_ptr<Platform> createNull();
    static std::unique_ptr<Platform> createX11();
    static std::unique_ptr<Platform> createWayland(const SessionInfo& session);
    // What a Wayland session offers; reads settings files and probes sockets, bounded.
    static SessionOffers gatherOffers(const SessionInfo& session, Defaults& defaults, const QStringList& globals);

private:
    static void addSessionServices(Platform& p);
};
