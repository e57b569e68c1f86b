#include "app/Program.h"

#include "app/Application.h"
#include "app/Main.h"

#include <QGuiApplication>
#include <QSessionManager>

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
    // At log-off or system shutdown the window closes without its question.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, form1.get(),
                     [&form1](QSessionManager&) { form1->endSession(); });
    form1->show();
    QApplication::exec();

    try {
        form1->shutdown();
        form1.reset();
    } catch (...) {
        app::reportLastResort(std::current_exception());
        return 1;
    }
    return 0;
}

} // namespace app
