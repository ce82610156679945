// The one record of an editor refusing to let the input focus go, kept for the user action being handled.
//
// An editor whose text its field refused when the user left it keeps the focus (it takes it back) and says so with
// refuse(). From then until that user action has been handled, refused() holds, and a control that would act on the
// same action (a button's press, a click in a grid that would move the record) does nothing: it would act on a
// record the user has not finished. The next action starts afresh.
//
// A user action is one event dispatched by the loop, with everything handled inside it (the focus moving on a
// mouse press, a modal box's own loop); the application object marks each with a UserAction. Outside any (no
// application object of ours), a refusal is not recorded and refused() is false.
#pragma once

class FocusRefusal {
public:
    static void refuse();
    static bool refused();

    // Marks the dispatch of one event; only the outermost one starts a new user action.
    class UserAction {
    public:
        UserAction();
        ~UserAction();
        UserAction(const UserAction &) = delete;
        UserAction &operator=(const UserAction &) = delete;
    };

private:
    static int s_depth;  // events being dispatched, one inside the other
    static bool s_refused;
};
