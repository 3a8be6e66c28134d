/*
 * Seeds the phone book with sample entries, then drives the phone-book page, the add-to-book
 * dialog and four settings pages, grabbing the window after each settle. The tour's waitFor,
 * settle and save are passed in rather than referenced, so this header depends only on their
 * signatures. Each frame is polled for after its tab is switched. Each failed save or missing
 * frame adds one to the count, and a missing settings frame ends the run at once.
 */
#pragma once
// The screenshot tour's pages of the phone book and the settings: the phone book with entries, each
// settings page, and the level bars while the simulated call plays its tone. Included by ScreenshotTour.cpp.

#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QRadioButton>
#include <QString>

#include <functional>

#include "client/net/TDatabase.h"
#include "client/ui/linesettings/TFrameMicSetting.h"
#include "client/ui/linesettings/TFramePhoneSetting.h"
#include "client/ui/main/TFormMain.h"
#include "client/ui/main/TGlobalObjects.h"
#include "client/ui/phonebook/TAddToPBForm.h"
#include "client/ui/phonebook/TFramePB.h"
#include "client/ui/phonebook/TPhoneBookModel.h"
#include "client/ui/settings/TFrameSettings.h"
#include "common/model/TPhoneBook.h"

namespace kovan::client::tour {

// waitFor(condition, seconds), settle() and save(picture, name) are the tour's own helpers. Returns the
// number of pictures that could not be made.
inline int phoneBookAndSettingsPages(TFormMain& main, TGlobalObjects& objects,
                                     const std::function<bool(const std::function<bool()>&, int)>& waitFor,
                                     const std::function<void()>& settle,
                                     const std::function<bool(const QPixmap&, const QString&)>& save) {
    // Counts one per picture not saved and one per frame that never appeared.
    int failures = 0;
    struct Person {
        const char* name;
        // Up to two numbers per person; a null slot is skipped when the entry is built.
        const char* numbers[2];
        const char* note;
        const char* email;
    };
    const Person people[] = {
        {"Mehmet Öztürk", {"02125550101", "05329876543"}, "Muhasebe, dahili 12", "mehmet.ozturk@ornek.com.tr"},
        {"Elif Şahin", {"03124441122", nullptr}, "Kargo firması", ""},
        {"Güneş Eczanesi", {"02324567890", nullptr}, "Hafta sonu açık", ""},
        {"İbrahim Çelik", {"05551234567", nullptr}, "Teknik servis", "ibrahim@servis.com.tr"},
        {"Zeynep Kaya", {"02165557788", "05067778899"}, "Yönetim kurulu", ""},
    };
    // Reloaded first so the name check sees what the service already holds, which lets a repeated
    // run add no duplicates.
    objects.reloadPhoneBook();
    for (const Person& p : people) {
        if (objects.phoneBook().findByName(p.name)) continue;
        TPBEntry e;
        e.setName(p.name);
        for (const char* n : p.numbers)
            if (n) e.addNumber(n);
        e.setNote(p.note);
        e.EMAIL = p.email;
        // addPBEntry waits for no reply, so the page's refresh below is what brings the new
        // entries into view.
        objects.database().addPBEntry(e);
    }

    main.pageControl()->setCurrentIndex(TFormMain::TabPB);
    TFramePB* pb = nullptr;
    // The frame may not exist right after the tab switch, so it is polled for up to 10 s; pb stays
    // null if it never shows.
    waitFor([&] { return (pb = main.page(TFormMain::TabPB)->findChild<TFramePB*>()) != nullptr; }, 10);
    if (pb) {
        pb->refresh();
        settle();
        failures += !save(main.grab(), QStringLiteral("11-rehber.png"));
        // A one-letter name query gives the filtered picture, and the reset afterwards brings back
        // the full list.
        pb->findChild<QLineEdit*>(QStringLiteral("QName"))->setText(QStringLiteral("ö"));
        pb->btnQueryClick();
        settle();
        failures += !save(main.grab(), QStringLiteral("12-rehber-filtre.png"));
        pb->btnResetPBQClick();
    } else {
        ++failures;
    }
    {
        // Scoped so the dialog is destroyed at the end of the block, once its picture is taken.
        TAddToPBForm add(objects, QStringLiteral("05321234567"), &main);
        add.show();
        // A new entry is started before the name is typed, so the grab shows the empty form being
        // filled.
        add.btnNewClick();
        add.findChild<QLineEdit*>(QStringLiteral("edtName"))->setText(QStringLiteral("Yeni Müşteri"));
        settle();
        failures += !save(add.grab(), QStringLiteral("13-rehbere-ekle.png"));
        add.close();
    }

    main.pageControl()->setCurrentIndex(TFormMain::TabSettings);
    TFrameSettings* settings = nullptr;
    waitFor([&] { return (settings = main.page(TFormMain::TabSettings)->findChild<TFrameSettings*>()) != nullptr; }, 10);
    // Without the settings frame none of the later pages can be shown, so the run stops with one
    // more failure.
    if (!settings) return failures + 1;
    settle();
    failures += !save(main.grab(), QStringLiteral("14-ayarlar-genel.png"));
    settings->showPage(TFrameSettings::TabMail);
    settle();
    failures += !save(main.grab(), QStringLiteral("15-ayarlar-eposta.png"));

    // The line page on its voice method (shown, not stored), while the call's tone moves the bars.
    settings->showPage(TFrameSettings::TabPhone);
    if (TFramePhoneSetting* phone = settings->phoneFrame()) {
        // The level wait gives the simulated call's tone up to 20 s to move the bar above zero. A
        // timed-out wait still produces the picture.
        if (auto* voice = phone->findChild<QRadioButton*>(QStringLiteral("rbMethod2"))) voice->click();
        waitFor([&] { return phone->voiceLevelShown() > 0; }, 20);
        settle();
        failures += !save(main.grab(), QStringLiteral("16-ayarlar-telefon-seviye.png"));
        // The second phone picture is taken with method 0 selected.
        if (auto* current = phone->findChild<QRadioButton*>(QStringLiteral("rbMethod0"))) current->click();
        settle();
        failures += !save(main.grab(), QStringLiteral("17-ayarlar-telefon-akim.png"));
    } else {
        ++failures;
    }
    settings->showPage(TFrameSettings::TabMicrophone);
    if (TFrameMicSetting* mic = settings->micFrame()) {
        // On the microphone page, method 0 is the one clicked before waiting for the level.
        if (auto* voice = mic->findChild<QRadioButton*>(QStringLiteral("rbMethod0"))) voice->click();
        waitFor([&] { return mic->voiceLevelShown() > 0; }, 20);
        settle();
        failures += !save(main.grab(), QStringLiteral("18-ayarlar-mikrofon.png"));
    } else {
        ++failures;
    }
    // Ends on the general page.
    settings->showPage(TFrameSettings::TabGeneral);
    return failures;
}

}  // namespace kovan::client::tour
