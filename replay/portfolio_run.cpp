#include "korvane/replay/portfolio_run.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "korvane/platform/platform.h"
#include "korvane/replay/replay_run.h"
#include "work_pool.h"

namespace korvane::replay {

unsigned usable_cores() { return platform::usable_cores(); }

namespace {

// A piece of one instrument's indicators: its minutes [from, to).
struct Piece {
  std::size_t instrument, from, to;
};

// Sets each instrument's range up without a snapshot and cuts it in pieces, the earliest minutes
// of every instrument first, so a minute loop that follows them waits as little as it can.
std::vector<Piece> indicator_pieces(std::span<InstrumentData> data, std::int64_t from_ts,
                                    std::int64_t to_ts, std::size_t piece) {
  std::vector<MinuteRange> ranges;
  ranges.reserve(data.size());
  for (const auto& d : data) ranges.push_back(minute_range(d.series, from_ts, to_ts));
  std::vector<Piece> pieces;
  std::size_t longest = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    data[i].indicators = IndicatorSeries(ranges[i].first, ranges[i].end);
    longest = std::max(longest, ranges[i].end - ranges[i].first);
  }
  for (std::size_t k = 0; k < longest; k += piece)
    for (std::size_t i = 0; i < data.size(); ++i) {
      const std::size_t minutes = ranges[i].end - ranges[i].first;
      if (k < minutes) pieces.push_back({i, k, std::min(minutes, k + piece)});
    }
  return pieces;
}

}  // namespace

void compute_indicators(std::span<InstrumentData> data, std::int64_t from_ts, std::int64_t to_ts,
                        unsigned jobs, std::size_t piece_minutes) {
  const auto pieces = indicator_pieces(data, from_ts, to_ts, std::max<std::size_t>(piece_minutes, 1));
  run_on_threads(pieces.size(), jobs, [&](std::size_t j) {
    const Piece& p = pieces[j];
    data[p.instrument].indicators.compute(data[p.instrument].series, p.from, p.to);
  });
}

namespace {

// Where instrument i's indicators put each minute: minute ts is bar first_ts + k minutes.
struct Track {
  const InstrumentData* data = nullptr;
  std::int64_t first_ts = 0, end_ts = 0;
  double booked = 0;      // realised less fees so far
  double peak = 0;        // best profit at a close
};

// Every instrument's indicators are there from the start.
struct AllReady {
  void wait(std::size_t, std::size_t) const {}
};

// Which pieces of the indicators are done, for a minute loop that runs while they are computed.
// A worker marks its piece under the lock after writing it, and the loop reads a minute only once
// it has seen its piece marked, so every snapshot it reads is complete.
class PieceBoard {
 public:
  PieceBoard(std::span<const InstrumentData> data, std::size_t piece)
      : piece_(piece), ready_(data.size(), 0), minutes_(data.size()), done_(data.size()) {
    for (std::size_t i = 0; i < data.size(); ++i) {
      minutes_[i] = data[i].indicators.size();
      done_[i].assign((minutes_[i] + piece - 1) / piece, false);
    }
  }

  // Blocks until minute k of instrument i is computed; throws the first failure of a piece.
  void wait(std::size_t i, std::size_t k) {
    if (k < ready_[i]) return;
    std::unique_lock lock(mutex_);
    for (;;) {
      std::size_t j = ready_[i] / piece_;
      while (ready_[i] < minutes_[i] && done_[i][j]) ready_[i] = std::min(minutes_[i], ++j * piece_);
      if (k < ready_[i]) return;
      if (failure_) std::rethrow_exception(failure_);
      changed_.wait(lock);
    }
  }
  void done(const Piece& p) {
    {
      std::lock_guard lock(mutex_);
      done_[p.instrument][p.from / piece_] = true;
    }
    changed_.notify_all();
  }
  void fail(std::exception_ptr e) {
    {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::move(e);
    }
    changed_.notify_all();
  }
  std::exception_ptr failure() {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  const std::size_t piece_;
  std::vector<std::size_t> ready_;  // the loop's own: minutes [0, ready) of each instrument done
  std::vector<std::size_t> minutes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::vector<bool>> done_;
  std::exception_ptr failure_;
};

template <typename Ready>
PortfolioResult run_minutes(std::span<const InstrumentData> data, const PortfolioConfig& config,
                            std::int64_t from_ts, std::int64_t to_ts, bool record, Ready& ready,
                            const PortfolioStart* hooks = nullptr) {
  const std::size_t n = data.size();
  PortfolioResult result;
  result.instruments.resize(n);
  std::vector<Track> tracks(n);
  std::int64_t start = std::numeric_limits<std::int64_t>::max();
  std::int64_t end = std::numeric_limits<std::int64_t>::min();
  for (std::size_t i = 0; i < n; ++i) {
    const IndicatorSeries& ind = data[i].indicators;
    Track& t = tracks[i];
    t.data = &data[i];
    if (ind.size() == 0) continue;
    t.first_ts = data[i].series.bars[ind.first()].ts;
    t.end_ts = t.first_ts + static_cast<std::int64_t>(ind.size()) * minute_ms;
    start = std::min(start, std::max(from_ts, t.first_ts));
    end = std::max(end, std::min(to_ts, t.end_ts));
  }

  ReplayAccount account(config.account, config.instruments);
  account.set_governor(config.governor);
  if (hooks)
    for (std::size_t i = 0; i < hooks->ladders.size() && i < n; ++i)
      account.start_ladder(i, hooks->ladders[i]);
  std::vector<InstrumentMinute> minute(n);
  std::size_t seen = 0;  // the account's trades already attributed
  if (record && end > start) result.equity.reserve(static_cast<std::size_t>((end - start) / minute_ms));
  for (std::int64_t ts = start; ts < end; ts += minute_ms) {
    bool any = false;
    for (std::size_t i = 0; i < n; ++i) {
      const Track& t = tracks[i];
      InstrumentMinute& m = minute[i];
      m = {};
      if (ts < t.first_ts || ts >= t.end_ts) continue;
      const auto k = static_cast<std::size_t>((ts - t.first_ts) / minute_ms);
      ready.wait(i, k);
      m.bar = &t.data->series.bars[t.data->indicators.first() + k];
      for (std::size_t p = 0; p < kBarPeriods.size(); ++p) m.pass[p] = t.data->indicators.at(k, p);
      any = true;
    }
    if (!any) continue;

    const bool going = account.step(ts, minute);
    if (hooks && hooks->after_step) hooks->after_step(ts, account);

    // Each instrument's own profit at its low, with what it held coming in: the account's reading
    // (step marked it; the trades of the minute are not booked here yet).
    for (std::size_t i = 0; i < n; ++i) {
      Track& t = tracks[i];
      if (!minute[i].bar) continue;
      const double at_low = t.booked + account.open_profit_at_low(i);
      InstrumentSummary& s = result.instruments[i];
      if (t.peak - at_low > s.max_drawdown) {
        s.max_drawdown = t.peak - at_low;
        s.max_drawdown_ts = ts;
      }
    }

    // The trades this minute added, each to its instrument.
    const auto& trades = account.trades();
    for (; seen < trades.size(); ++seen) {
      const Trade& tr = trades[seen];
      InstrumentSummary& s = result.instruments[tr.instrument];
      ++s.trades;
      s.realised += tr.realised;
      s.fees += tr.fee;
      tracks[tr.instrument].booked += tr.realised - tr.fee;
    }
    // Unrecorded, a run's memory stays that of its summaries, however many trades it makes.
    if (!record) {
      account.drop_trades();
      seen = 0;
    }

    for (std::size_t i = 0; i < n; ++i) {
      InstrumentSummary& s = result.instruments[i];
      const int step = account.ladder(i).step;
      s.deepest_rung = std::max(s.deepest_rung, step);
      if (step == 3) ++s.minutes_at_last_rung;
      if (minute[i].bar)
        tracks[i].peak =
            std::max(tracks[i].peak, tracks[i].booked + account.open_profit_at_close(i));
    }
    if (record) result.equity.push_back(account.sample());
    if (!going) break;
  }
  account.finish();

  for (std::size_t i = 0; i < n; ++i) {
    InstrumentSummary& s = result.instruments[i];
    s.governor_holds = account.governor_holds(i);
    s.funding = account.funding_paid(i);
    // The last close it had in the range, as the account marks it.
    const Track& t = tracks[i];
    const std::int64_t last = std::min(end, t.end_ts) - minute_ms;
    if (t.data->indicators.size() > 0 && last >= t.first_ts) {
      const auto k = static_cast<std::size_t>((last - t.first_ts) / minute_ms);
      s.open_profit = account.open_profit(i, t.data->series.bars[t.data->indicators.first() + k].close);
    }
  }
  result.summary = account.summary();
  if (record) result.trades = account.take_trades();
  result.parked = account.take_parked();
  result.refused = account.take_refused();
  return result;
}

}  // namespace

PortfolioResult run_portfolio(std::span<const InstrumentData> data, const PortfolioConfig& config,
                              std::int64_t from_ts, std::int64_t to_ts, bool record) {
  AllReady ready;
  return run_minutes(data, config, from_ts, to_ts, record, ready);
}

PortfolioResult run_portfolio(std::span<const InstrumentData> data, const PortfolioConfig& config,
                              std::int64_t from_ts, std::int64_t to_ts, bool record,
                              const PortfolioStart& start) {
  AllReady ready;
  return run_minutes(data, config, from_ts, to_ts, record, ready, &start);
}

PortfolioResult compute_and_run_portfolio(std::span<InstrumentData> data,
                                          const PortfolioConfig& config, std::int64_t from_ts,
                                          std::int64_t to_ts, bool record, unsigned jobs,
                                          std::size_t piece_minutes) {
  const std::size_t piece = std::max<std::size_t>(piece_minutes, 1);
  const auto pieces = indicator_pieces(data, from_ts, to_ts, piece);
  PieceBoard board(data, piece);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  const auto work = [&] {
    for (std::size_t j; !stop && (j = next++) < pieces.size();) {
      try {
        const Piece& p = pieces[j];
        data[p.instrument].indicators.compute(data[p.instrument].series, p.from, p.to);
        board.done(p);
      } catch (...) {
        board.fail(std::current_exception());
        stop = true;
      }
    }
  };
  // The loop waits most of the time, so the pieces get all `jobs` threads besides it.
  std::vector<std::thread> pool;
  std::exception_ptr failure;
  PortfolioResult result;
  try {
    const std::size_t threads = std::min<std::size_t>(std::max(jobs, 1u), pieces.size());
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
    result = run_minutes(data, config, from_ts, to_ts, record, board);
  } catch (...) {
    failure = std::current_exception();
    stop = true;
  }
  for (auto& t : pool) t.join();
  // A piece's failure first: the loop only stopped because of it.
  if (const auto e = board.failure()) std::rethrow_exception(e);
  if (failure) std::rethrow_exception(failure);
  return result;
}

}  // namespace korvane::replay
