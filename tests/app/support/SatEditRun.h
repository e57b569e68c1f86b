#pragma once

#include <functional>

namespace app {
class TForm1;
class TFSatEdit;
} // namespace app

// Chooses "Uydu Isimlerini Düzenle" and runs `inDialog` while the dialog is shown modally.
// `inDialog` must close the dialog; if it does not, the dialog is closed after a while anyway
// so that a failing test does not hang. False when no dialog was shown.
bool useEditor(app::TForm1& form, const std::function<void(app::TFSatEdit&)>& inDialog);
