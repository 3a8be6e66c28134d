/*
 * Microphone variant of the channel page: input 2, voice and manual methods, no extra controls.
 */
#include "client/ui/linesettings/TFrameMicSetting.h"

namespace kovan::client {

TFrameMicSetting::TFrameMicSetting(TGlobalObjects& objects, QWidget* parent) : TFrameChannelSetting(objects, 2, parent) {
    setObjectName(QStringLiteral("MicrophoneForm"));
}

}  // namespace kovan::client
