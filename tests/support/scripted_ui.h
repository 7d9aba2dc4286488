#pragma once
// The dialogs and the shell of a screen test: scripted answers and recorded openings, put in
// place for the test and taken away with it. Header-only: only the GUI tests use it.

#include <memory>

#include "platform/ui/dialogs.h"

namespace testsupport {

class ScriptedUi {
  public:
    ScriptedUi() {
        auto d = std::make_unique<platform::ui::ScriptedDialogs>();
        dialogs = d.get();
        platform::ui::setDialogs(std::move(d));
        auto s = std::make_unique<platform::ui::RecordingShell>();
        shell = s.get();
        platform::ui::setShell(std::move(s));
    }
    ~ScriptedUi() {
        platform::ui::setDialogs(nullptr);
        platform::ui::setShell(nullptr);
    }
    ScriptedUi(const ScriptedUi&) = delete;
    ScriptedUi& operator=(const ScriptedUi&) = delete;

    platform::ui::ScriptedDialogs* dialogs = nullptr;
    platform::ui::RecordingShell* shell = nullptr;
};

}  // namespace testsupport
