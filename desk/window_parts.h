#pragma once

// Pieces the desk window's files share; not part of the desk's public headers.

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include "korvane/desk/app.h"
#include "korvane/engine/failure_text.h"
#include "korvane/ui/fonts.h"
#include "korvane/ui/style.h"

namespace korvane::desk_window {

inline const QColor kWindowBackground{ui::WINDOW_BACKGROUND};
inline const QColor kFrameBackground{ui::FRAME_BACKGROUND};
inline const QColor kHeading{"#1d3557"};
inline const QColor kWaitingStatus{"#555555"};

inline QString ui_family() { return ui::ui_font_family(); }
inline QString mono_family() { return ui::mono_font_family(); }

QLabel* make_label(const QString& text, const QString& name, const QFont& font,
                   const QColor& colour, const QColor& background);

// Runs one handler; nothing it throws reaches the event loop. Its description goes to the
// error output, as the window has no console of its own.
template <typename F>
void guarded(const char* what, F&& body) {
  try {
    body();
  } catch (...) {
    std::cerr << "korvane: " << what << ": " << what_of(std::current_exception()) << std::endl;
  }
}

// Runs `work` on a worker thread, so the window never waits for the exchange, then
// `done(app, result)` on the window's thread (unless the window has gone by then). When `work`
// throws, or no worker can be started, the result is `failed(description)` instead.
template <typename Work, typename Failed, typename Done>
void off_window(const std::shared_ptr<WindowPost>& post, Work work, Failed failed, Done done) {
  using Result = decltype(work());
  const auto hand_back = [post](Done& finish, Result result) {
    post->post([finish = std::move(finish), result = std::move(result)](App& app) mutable {
      finish(app, std::move(result));
    });
  };
  try {
    std::thread([work = std::move(work), failed, done, hand_back]() mutable {
      Result result;
      try {
        result = work();
      } catch (...) {
        result = failed(what_of(std::current_exception()));
      }
      hand_back(done, std::move(result));
    }).detach();
  } catch (...) {
    hand_back(done, failed(what_of(std::current_exception())));
  }
}

}  // namespace korvane::desk_window
