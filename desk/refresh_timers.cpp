#include "korvane/desk/app.h"

#include <string>
#include <utility>

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>

#include "window_parts.h"

namespace korvane {

using namespace desk_window;

namespace {

// Cancels the recorded timer and records a new single-shot one.
void rearm(App* app, QPointer<QTimer>& job, std::chrono::milliseconds period,
           void (App::*work)(), const char* name) {
  if (job) {
    job->stop();
    job->deleteLater();
  }
  job = new QTimer(app);
  job->setSingleShot(true);
  QObject::connect(job, &QTimer::timeout, app, [app, work, name] {
    guarded(name, [&] { (app->*work)(); });
  });
  job->start(period);
}


}  // namespace

void App::schedule_position_refresh() {
  rearm(this, position_job, refresh_period_, &App::refresh_position, "position refresh");
}

void App::schedule_pnl_refresh() {
  rearm(this, pnl_job, refresh_period_, &App::refresh_pnl, "profit refresh");
}

namespace {

// A failed query gives its line and an empty result.
template <typename Query, typename Done>
void query_off_window(const std::shared_ptr<WindowPost>& post, const char* name, Query query,
                      Done done) {
  using Result = decltype(query());
  const auto failed = [post, name](const std::string& what) {
    post->post_log_line(std::string(name) + " error: " + what);
    return Result{};
  };
  off_window(post, std::move(query), failed, std::move(done));
}

}  // namespace

void App::refresh_position() {
  // Lapses once it finds the engine stopped; the next start arms it again.
  const std::shared_ptr<KorvaneEngine> engine = trader;
  if (!engine || !engine->running()) {
    emit position_refresh_lapsed();
    return;
  }
  query_off_window(
      post_, "update_position_info",
      [engine] { return std::optional<std::optional<PositionSnapshot>>(engine->get_position_data()); },
      [engine](App& app, std::optional<std::optional<PositionSnapshot>> snapshot) {
        // A later start has its own refresh; this engine's answer no longer belongs in the pane.
        if (app.trader != engine) return;
        if (snapshot) app.write_position_pane(*snapshot);
        app.schedule_position_refresh();
      });
}

void App::refresh_pnl() {
  const std::shared_ptr<KorvaneEngine> engine = trader;
  if (!engine || !engine->running()) {
    schedule_pnl_refresh();
    emit profit_refresh_passed(false);
    return;
  }
  // The total reaches the label through the engine's profit sink.
  query_off_window(
      post_, "update_pnl",
      [engine] {
        engine->get_pnl();
        return true;
      },
      [](App& app, bool) {
        app.schedule_pnl_refresh();
        emit app.profit_refresh_passed(true);
      });
}

void App::write_position_pane(const std::optional<PositionSnapshot>& snapshot) {
  info_widget->clear();
  if (!snapshot) return;
  QTextCursor cursor(info_widget->document());
  cursor.movePosition(QTextCursor::End);
  for (const PositionEntry& entry : *snapshot) {
    cursor.insertText(QString::fromStdString(entry.label) + QStringLiteral(": ") +
                      QString::fromStdString(entry.value) + QLatin1Char('\n'));
  }
}

}  // namespace korvane
