#pragma once
// The microphone's settings page: start method (voice or manual) with its trigger level and live level bar,
// silence time, splitting and automatic gain. GUI thread only.

#include "client/ui/linesettings/TFrameChannelSetting.h"

namespace kovan::client {

class TFrameMicSetting : public TFrameChannelSetting {
    Q_OBJECT
public:
    TFrameMicSetting(TGlobalObjects& objects, QWidget* parent = nullptr);

protected:
    // A record with method 0 or 1 (line methods) shows "Manuel".
    int buttonOfMethod(int method) const override { return method == 2 ? 0 : 1; }
    int methodOfButton(int button) const override { return button == 0 ? 2 : 3; }
};

}  // namespace kovan::client
