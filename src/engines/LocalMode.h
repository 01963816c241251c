#pragma once
#include "VoiceSessionChoice.h"

#include <QString>

class Defaults;

// Dictation without an account: recognition and polishing on this machine only, and
// nothing sent to the service. It applies while "localMode" is on and no one is signed
// in; a signed-in user sees the usual behaviour whatever the setting says.
class LocalMode {
public:
    enum class Polish { Service, Local, None };
    // What one dictation does under the current settings.
    struct Plan {
        bool allowed = false;
        QString refusal; // shown instead of recording when not allowed
        VoiceSessionChoice::Engine engine = VoiceSessionChoice::Engine::Stream;
        Polish polish = Polish::Service;
        bool uploads = false; // the correction log goes to the service
    };

    static bool active(const Defaults& defaults);
    static bool active();
    static Plan plan(const Defaults& defaults, bool modelAvailable, bool polisherInstalled);
    // The plan with the model and polisher as installed now.
    static Plan plan();

    // The history's account name and what is shown wherever the account is.
    static QString accountName() { return QStringLiteral("本机"); }
    static QString accountLabel() { return QStringLiteral("本机模式"); }
    static QString signInRefusal() { return QStringLiteral("请先点菜单栏「言」→ 登录"); }
    static QString missingModelRefusal()
    {
        return QStringLiteral("本机模式缺少识别模型：点托盘「🎤 音豆」菜单里的「下载识别模型…」，或运行 TaviMac --get-model");
    }
};
