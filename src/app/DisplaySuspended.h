#pragma once

#include "data/Query.h"

namespace app {

// Suspends the display of a query's bound controls for a scope: they do not follow the query
// until it is resumed. resume() resumes it early, and its failure is the caller's to see; the
// end of the scope resumes it otherwise, letting a failure of that go, since it comes after the
// one that ended the scope early (or the controls read the query again anyway).
class DisplaySuspended {
public:
    explicit DisplaySuspended(data::Query& query) : query_(query) { query_.disableControls(); }
    ~DisplaySuspended() {
        if (resumed_)
            return;
        try {
            query_.enableControls();
        } catch (...) {
            // See above: the failure that ended the scope is the one to report.
        }
    }
    DisplaySuspended(const DisplaySuspended&) = delete;
    DisplaySuspended& operator=(const DisplaySuspended&) = delete;

    void resume() {
        resumed_ = true;
        query_.enableControls();
    }

private:
    data::Query& query_;
    bool resumed_ = false;
};

} // namespace app
