#pragma once
#include <optional>

class Defaults;

// Whether launch opens the onboarding wizard, and at which step.
//
// "onboardShown" was also written by builds that had no wizard, so a profile can say
// "shown" without its user ever having seen it. Once, such a profile that has no account
// and no history is treated as new; "onboardWizardChecked" keeps that from repeating.
namespace OnboardingGate {
// The step to open the wizard at, or nothing when the home window comes instead. Records
// that the wizard was shown and that the one-time check ran.
std::optional<int> launchStep(Defaults& defaults);
// No account ("token") and no dictation history under any account.
bool pristineProfile(const Defaults& defaults);
} // namespace OnboardingGate
