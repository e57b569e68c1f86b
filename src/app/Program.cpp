/*
 * An exception while building or taking down the main window ends the program with code 1; the
 * event loop runs between the two guarded steps.
 */
#include "app/Program.h"

#include "app/Application.h"
#include "app/ExceptionReport.h"
#include "app/Main.h"

#include <memory>

namespace app {

int runProgram() {
    std::unique_ptr<TForm1> form1;
    try {
        form1 = std::make_unique<TForm1>();
    } catch (...) {
        reportLastResort(std::current_exception());
        return 1;
    }
    form1->show();
    QApplication::exec();

    try {
        // The ordered shutdown runs before the destructor, so its exceptions reach the handler
        // below.
        form1->shutdown();
        form1.reset();
    } catch (...) {
        reportLastResort(std::current_exception());
        return 1;
    }
    return 0;
}

} // namespace app
