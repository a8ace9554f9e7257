// The installer's steps as the command line takes them, the restart note a client leaves when
// the installer closes it, and what the installer starts afterwards.
#include <gtest/gtest.h>

#include "app/installer.hpp"

namespace vt {
namespace {

TEST(Installer, Steps) {
    for (const char* good : {"quit", "remove", "start:2", "start:5", "start:128"})
        EXPECT_EQ(checkInstallerStep(good), "") << good;
    for (const char* bad : {"", "Quit", "start", "start:", "start:x", "start:-1", "start:1234", "quit ", "remove;x"})
        EXPECT_NE(checkInstallerStep(bad), "") << bad;
}

TEST(Installer, RestartNoteRoundTripAndRefusals) {
    for (noteWindow w : {noteWindow::closed, noteWindow::behind, noteWindow::front}) {
        restartNote n{.webBase = "http://127.0.0.1:8787", .console = true, .at = 1766000000, .window = w};
        auto back = decodeRestartNote(encodeRestartNote(n));
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(back->webBase, n.webBase);
        EXPECT_TRUE(back->console);
        EXPECT_EQ(back->at, n.at);
        EXPECT_EQ(back->window, w);
    }

    // What a note may not carry: another web base than --api accepts (a command line of its
    // own among them), other types, bytes after the value.
    for (const char* bad :
         {"", "[]", "{\"api\":\"http://example.com\"}", "{\"api\":\"https://a b\"}", "{\"api\":\"https://x\\\" --ui\"}",
          "{\"api\":1}", "{\"console\":\"yes\"}", "{\"at\":1.5}", "{\"api\":\"https://veltrano.gg\"} x",
          "{\"window\":\"open\"}", "{\"window\":\"\"}", "{\"window\":true}"})
        EXPECT_FALSE(decodeRestartNote(bad)) << bad;
    // An empty web base is the default one; a note without a window (an older client's) had
    // it closed.
    auto def = decodeRestartNote("{\"console\":false,\"at\":5}");
    ASSERT_TRUE(def);
    EXPECT_EQ(def->webBase, "https://veltrano.gg");
    EXPECT_EQ(def->window, noteWindow::closed);
}

TEST(Installer, RestartNoteLife) {
    restartNote n{.at = 10000};
    EXPECT_TRUE(restartNoteFresh(n, 10000));
    EXPECT_TRUE(restartNoteFresh(n, 10000 + restartNoteLife));
    EXPECT_FALSE(restartNoteFresh(n, 10001 + restartNoteLife));
    EXPECT_TRUE(restartNoteFresh(n, 10000 - 60));  // this clock a minute behind the writer's
    EXPECT_FALSE(restartNoteFresh(n, 10000 - 61));
}

TEST(Installer, WhatStartsAfterAnInstall) {
    const restartNote desk{.webBase = "https://veltrano.gg", .console = false};
    const restartNote front{.webBase = "https://veltrano.gg", .window = noteWindow::front};
    const restartNote behind{.webBase = "https://veltrano.gg", .window = noteWindow::behind};
    const restartNote devBehind{.webBase = "http://127.0.0.1:8787", .window = noteWindow::behind};
    const restartNote dev{.webBase = "http://127.0.0.1:8787", .console = false};
    const restartNote console{.webBase = "http://127.0.0.1:8787", .console = true};
    struct row {
        std::optional<restartNote> note;
        int uiLevel;
        std::optional<std::string> args;
    } rows[] = {
        {std::nullopt, 2, std::nullopt},  // silent, nothing was running: nothing
        {std::nullopt, 3, ""},            // interactive: the client, window and all
        {std::nullopt, 5, ""},
        {desk, 2, "--background"},  // silent upgrade of a running client, its window closed
        {desk, 5, ""},
        {front, 2, ""},  // its window in front: in front again
        {behind, 2, "--window-behind"},
        {behind, 5, ""},  // the player ran the installer: the window comes to the front
        {devBehind, 2, "--window-behind --api \"http://127.0.0.1:8787\""},
        {dev, 2, "--background --api \"http://127.0.0.1:8787\""},
        {console, 2, "--no-tray --api \"http://127.0.0.1:8787\""},
        {console, 5, "--no-tray --api \"http://127.0.0.1:8787\""},
    };
    for (const auto& r : rows) EXPECT_EQ(startArgs(r.note, r.uiLevel, true), r.args) << r.uiLevel;
    // A release build never takes another web base from a note: the client comes back on
    // its own.
    EXPECT_EQ(startArgs(dev, 2, false), "--background");
    EXPECT_EQ(startArgs(console, 5, false), "--no-tray");
    EXPECT_EQ(startArgs(desk, 2, false), "--background");
    EXPECT_EQ(startArgs(devBehind, 2, false), "--window-behind");
    // A console client has no window, whatever the note says.
    EXPECT_EQ(startArgs(restartNote{.console = true, .window = noteWindow::front}, 2, false), "--no-tray");
}

}  // namespace
}  // namespace vt
