#pragma once
// The windows of the user-interface libraries the shell links: the preferences window and the
// internal menu, registered with the shell's window factories.
class QVAppShell;

void QVAppShellRegisterLibraryWindows(QVAppShell& shell);
