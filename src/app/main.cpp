#include "app/Application.h"
#include "app/Main.h"

#include <QSessionManager>

#include <memory>

int main(int argc, char** argv) {
    app::Application application(argc, argv);

    std::unique_ptr<app::TForm1> form1;
    try {
        form1 = std::make_unique<app::TForm1>();
    } catch (...) {
        app::reportLastResort(std::current_exception());
        return 1;
    }
    // At log-off or system shutdown the window closes without its question.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, form1.get(),
                     [&form1](QSessionManager&) { form1->endSession(); });
    form1->show();
    application.exec();

    try {
        form1->shutdown();
        form1.reset();
    } catch (...) {
        app::reportLastResort(std::current_exception());
        return 1;
    }
    return 0;
}
