#pragma once
#include "../Accessibility.h"

#include <optional>

// Accessibility over AT-SPI 2. Trust means the accessibility bus answers; every call to
// it is bounded by a time-out so a hung application cannot hang the caller.
class AtspiAccessibility : public Accessibility {
public:
    bool trusted() override;
    bool promptForTrust() override;
    QList<RunningApp> applications() override;
    ElementPtr application(qint64 pid) override;
    quint64 frontWindow(qint64 pid) override;

private:
    bool ensureConnected();

    std::optional<bool> m_trusted;
    std::optional<bool> m_connected;
};
