/*
 * Decides at launch whether the onboarding wizard opens and at which step, reading and updating
 * three flags in Defaults. launchStep calls pristineProfile only for a profile marked shown at
 * step 0 that has not yet had the one-time check.
 */
#include "OnboardingGate.h"

#include "core/Log.h"
#include "platform/Defaults.h"

#include <algorithm>

namespace {
const QString kStep = QStringLiteral("onboardStep");
const QString kShown = QStringLiteral("onboardShown");
const QString kChecked = QStringLiteral("onboardWizardChecked");
// The history store keeps "taviHistory__<account>" and "taviLifetime__<account>", and
// older versions the bare names.
const QString kHistoryPrefix = QStringLiteral("taviHistory");
const QString kLifetimePrefix = QStringLiteral("taviLifetime");
} // namespace

bool OnboardingGate::pristineProfile(const Defaults& defaults)
{
    if (!defaults.string(QStringLiteral("token")).isEmpty())
        return false;
    for (const QString& key : defaults.keys())
        if (key.startsWith(kHistoryPrefix) || key.startsWith(kLifetimePrefix))
            return false;
    return true;
}

std::optional<int> OnboardingGate::launchStep(Defaults& defaults)
{
    const qint64 step = defaults.intOr(kStep, 0);
    const bool shown = defaults.boolOr(kShown, false);
    const bool checked = defaults.boolOr(kChecked, false);
    // Present when the wizard was never shown or a later step was saved; for example, shown=true
    // with step=3 still resumes at step 3.
    bool present = !shown || step > 0;
    if (!present && !checked && pristineProfile(defaults)) {
        Log::i(QStringLiteral("APP 旧版本已记下 onboardShown,但这个配置没有账号也没有历史,补开一次新手引导"));
        present = true;
    }
    // Written on every launch, so the pristine-profile rescue can happen at most once per profile.
    defaults.setValue(kChecked, true);
    if (!present)
        return std::nullopt;
    defaults.setValue(kShown, true);
    // The saved step is clamped to 0..1000, so a stored -5 opens at step 0.
    return int(std::clamp<qint64>(step, 0, 1000));
}
