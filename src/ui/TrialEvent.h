#pragma once

// Practice events the dictation core reports to the onboarding wizard while it listens.
enum class TrialEvent { menuOpened, recordingStarted, resultReady, filled, sent, reRecorded, canceled };
