// Series builders: a whole data array becomes one path node in one call.
#pragma once

#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "scene/scales.hpp"
#include "scene/scene.hpp"

namespace qb {

struct LineStyle {
    Color color;
    double width = 1.0;
    std::optional<std::vector<double>> dash;
    std::string_view cap = "round";
    std::string_view join = "round";
    bool simplify = true;
    double simplify_threshold = 0.1;
};

// A polyline through the mapped points: non-finite device points split it
// into separate subpaths; each run is reduced when asked. Always one node.
PathNode make_line(std::span<const double> xs, std::span<const double> ys, const DataMap& map,
                   const LineStyle& style);

// The filled band between (seq, lo) and (seq, hi), or (lo, seq) and (hi, seq)
// with swapped axes; non-finite points are left out. Nothing when fewer than
// three drawable points remain.
std::optional<PathNode> make_band(std::span<const double> seq, std::span<const double> lo,
                                  std::span<const double> hi, const DataMap& map, Color fill,
                                  bool swap_axes);

// The point reduction of one run, fed point by point: a point is dropped only
// while its neighbours stay inside a strip of total width tau around the
// current direction and never turn back. The first and last point of a run
// are always kept, and so is the furthest point reached along the direction
// before the line turns back by more than tau (the tip of a spike).
class RunReducer {
public:
    RunReducer(Path& out, double tau) : out_(out), tau_(tau), tau2_(tau * tau) {}
    void push(Point p);
    void finish();  // ends the current run; the reducer is ready for the next

private:
    void emit(Point p, bool first);
    void start_direction(Point d, Point p);

    Path& out_;
    double tau_, tau2_;
    size_t count_ = 0;    // points pushed in this run
    Point first_{}, last_{};
    Point origin_{}, dir_{}, pending_{}, emitted_{};
    Point tip_{};          // the point furthest along the direction so far
    double tip_dot_ = 0;   // its projection on the direction (times |dir|)
    bool has_dir_ = false;
    double left_ = 0, right_ = 0;  // largest squared distances on each side of the direction
};

}  // namespace qb
