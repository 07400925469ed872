// TURT: one turtle for the whole run, shared by every IP (run_record::turtle), drawing on paper
// whose y grows downward. It starts at (0,0) heading east (0 degrees), its pen up and black, on
// transparent paper. Headings are whole degrees, 0-359, a right turn adding to them (clockwise
// on the picture); positions are whole pixels within turtle_limit of the origin on each axis, a
// move that would leave that square stopping at its edge. Putting the pen down draws a dot.
//   L ( deg -> )          turns left         R ( deg -> )  turns right
//   H ( deg -> )          sets the heading
//   F ( px -> )           moves forward, drawing with the pen down; B ( px -> ) moves back
//   P ( p -> )            pen up (0) or down (1); reflects for any other value
//   C ( rgb -> )          the pen's colour, masked to 24 bits
//   N ( rgb -> )          new paper of this colour: the drawing so far is gone
//   D ( f -> )            there is no display: checks that f is 0 or 1, else reflects
//   T ( x y -> )          teleports to (x, y), never drawing
//   E ( -> p )  A ( -> deg )  Q ( -> x y )  the pen, the heading, the position
//   U ( -> x1 y1 x2 y2 )  the limits of the paper, the least corner first
//   I ( -> )              writes the drawing as NAME.svg in the working directory, NAME being
//                         the source file's name without its extension; reflects when the file
//                         cannot be written
// A drawing holds at most turtle_most_strokes lines and dots; a move that would draw one more
// reflects, the turtle staying where it was.
#include "TURT.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "../f98fp.h"
#include "../flags.h"
#include "../run_record.h"
#include "fpi.h"

inline namespace ZELK_CELL_NAMESPACE {

namespace {

constexpr std::int64_t turtle_limit = 16777215;
constexpr std::size_t turtle_most_strokes = std::size_t{1} << 20;
constexpr std::uint32_t colour_mask = 0xFFFFFF;

struct point {
    std::int64_t x = 0, y = 0;
    bool operator==(const point&) const = default;
};

// A line from `from` to `to`, or a dot where they are the same point.
struct stroke {
    point from, to;
    std::uint32_t colour;
};

}  // namespace

struct turtle_drawing {
    point at;
    int heading = 0;  // degrees, 0-359
    bool pen_down = false;
    std::uint32_t colour = 0;
    bool paper_coloured = false;  // transparent until N
    std::uint32_t paper = 0;
    std::vector<stroke> strokes;
};

void turtle_free(turtle_drawing* t) { delete t; }

namespace {

turtle_drawing& turtle_of(ip* p) { return *p->run->turtle; }

int degrees(cell d) {
    const cell r = d % 360;
    return static_cast<int>(r < 0 ? r + 360 : r);
}

std::int64_t within_limit(std::int64_t v) {
    return v < -turtle_limit ? -turtle_limit : v > turtle_limit ? turtle_limit : v;
}

void turn_left(ip* p) {
    turtle_drawing& t = turtle_of(p);
    t.heading = (t.heading + 360 - degrees(ip_pop(p))) % 360;
}

void turn_right(ip* p) {
    turtle_drawing& t = turtle_of(p);
    t.heading = (t.heading + degrees(ip_pop(p))) % 360;
}

void set_heading(ip* p) { turtle_of(p).heading = degrees(ip_pop(p)); }

// The step of one pixel along the heading; exact along the axes.
void unit_step(int heading, double& ux, double& uy) {
    switch (heading) {
        case 0: ux = 1, uy = 0; return;
        case 90: ux = 0, uy = 1; return;
        case 180: ux = -1, uy = 0; return;
        case 270: ux = 0, uy = -1; return;
    }
    const double radians = heading * (3.14159265358979323846 / 180.0);
    ux = std::cos(radians);
    uy = std::sin(radians);
}

// How far of a move of `length` along `unit` from `start` stays within the limit on one axis.
double room_along(double start, double unit, double length) {
    const double end = start + unit * length;
    if (end > turtle_limit) return (turtle_limit - start) / (unit * length);
    if (end < -turtle_limit) return (-turtle_limit - start) / (unit * length);
    return 1.0;
}

// Where a move of `length` pixels (negative: backward) ends, cut short at the paper's edge.
point moved(const turtle_drawing& t, double length) {
    double ux, uy;
    unit_step(t.heading, ux, uy);
    const double x = static_cast<double>(t.at.x), y = static_cast<double>(t.at.y);
    double part = std::fmin(room_along(x, ux, length), room_along(y, uy, length));
    if (!(part >= 0)) part = 0;
    return {within_limit(std::llround(x + ux * length * part)),
            within_limit(std::llround(y + uy * length * part))};
}

// Adds a line or a dot, a line replacing the dot of the same colour where it starts. False when
// the drawing is full.
bool draw(turtle_drawing& t, point from, point to) {
    if (!t.strokes.empty()) {
        stroke& last = t.strokes.back();
        if (last.from == from && last.to == from && last.colour == t.colour) {
            last.to = to;
            return true;
        }
    }
    if (t.strokes.size() >= turtle_most_strokes) return false;
    t.strokes.push_back({from, to, t.colour});
    return true;
}

void move_by(ip* p, double length) {
    turtle_drawing& t = turtle_of(p);
    const point to = moved(t, length);
    if (t.pen_down && !draw(t, t.at, to)) {
        ip_reverse(p);
        return;
    }
    t.at = to;
}

void forward(ip* p) { move_by(p, static_cast<double>(ip_pop(p))); }
void back(ip* p) { move_by(p, -static_cast<double>(ip_pop(p))); }

void pen(ip* p) {
    turtle_drawing& t = turtle_of(p);
    const cell down = ip_pop(p);
    if (down != 0 && down != 1) {
        ip_reverse(p);
        return;
    }
    if (down && !t.pen_down && !draw(t, t.at, t.at)) {
        ip_reverse(p);
        return;
    }
    t.pen_down = down;
}

void pen_colour(ip* p) {
    turtle_of(p).colour = static_cast<std::uint32_t>(ip_pop(p)) & colour_mask;
}

void new_paper(ip* p) {
    turtle_drawing& t = turtle_of(p);
    t.paper = static_cast<std::uint32_t>(ip_pop(p)) & colour_mask;
    t.paper_coloured = true;
    t.strokes.clear();
}

void display(ip* p) {
    const cell shown = ip_pop(p);
    if (shown != 0 && shown != 1) ip_reverse(p);
}

void teleport(ip* p) {
    const fpi_vector to = fpi_pop_vector(p);
    turtle_of(p).at = {within_limit(to.x), within_limit(to.y)};
}

void query_pen(ip* p) { ip_push(p, turtle_of(p).pen_down); }
void query_heading(ip* p) { ip_push(p, turtle_of(p).heading); }

void query_position(ip* p) {
    const turtle_drawing& t = turtle_of(p);
    ip_push(p, static_cast<cell>(t.at.x));
    ip_push(p, static_cast<cell>(t.at.y));
}

void query_bounds(ip* p) {
    ip_push(p, static_cast<cell>(-turtle_limit));
    ip_push(p, static_cast<cell>(-turtle_limit));
    ip_push(p, static_cast<cell>(turtle_limit));
    ip_push(p, static_cast<cell>(turtle_limit));
}

// The picture's file: the source's name, its directory and extension dropped, with ".svg".
std::string picture_name() {
    std::string name = "turtle";
    if (fungeprog_arg >= 0 && fungeprog_arg < global_argc) name = global_argv[fungeprog_arg];
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0) name.erase(dot);
    if (name.empty() || name == "." || name == "..") name = "turtle";
    return name + ".svg";
}

std::string colour_text(std::uint32_t rgb) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(rgb));
    return text;
}

// The least and greatest corner of everything drawn, (0,0) when nothing is.
void drawn_extent(const turtle_drawing& t, point& least, point& most) {
    least = most = t.strokes.empty() ? point{} : t.strokes.front().from;
    for (const stroke& s : t.strokes)
        for (const point& at : {s.from, s.to}) {
            least = {std::min(least.x, at.x), std::min(least.y, at.y)};
            most = {std::max(most.x, at.x), std::max(most.y, at.y)};
        }
}

// The drawing as an SVG picture: the extent of the drawing with a pixel's margin around it, the
// paper's colour under it, then each line and dot in the order drawn (a dot is a line of no
// length, which round caps show).
std::string picture_of(const turtle_drawing& t) {
    point least, most;
    drawn_extent(t, least, most);
    const std::string box = std::to_string(least.x - 1) + " " + std::to_string(least.y - 1) + " " +
                            std::to_string(most.x - least.x + 2) + " " +
                            std::to_string(most.y - least.y + 2);
    std::string svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" version=\"1.1\" width=\"" +
           std::to_string(most.x - least.x + 2) + "\" height=\"" +
           std::to_string(most.y - least.y + 2) + "\" viewBox=\"" + box + "\">\n";
    if (t.paper_coloured)
        svg += "<rect x=\"" + std::to_string(least.x - 1) + "\" y=\"" +
               std::to_string(least.y - 1) + "\" width=\"" + std::to_string(most.x - least.x + 2) +
               "\" height=\"" + std::to_string(most.y - least.y + 2) + "\" fill=\"" +
               colour_text(t.paper) + "\"/>\n";
    svg += "<g fill=\"none\" stroke-width=\"1\" stroke-linecap=\"round\">\n";
    for (const stroke& s : t.strokes)
        svg += "<line x1=\"" + std::to_string(s.from.x) + "\" y1=\"" + std::to_string(s.from.y) +
               "\" x2=\"" + std::to_string(s.to.x) + "\" y2=\"" + std::to_string(s.to.y) +
               "\" stroke=\"" + colour_text(s.colour) + "\"/>\n";
    svg += "</g>\n</svg>\n";
    return svg;
}

void print_drawing(ip* p) {
    std::FILE* file = p->run->platform.open_file(picture_name().c_str(), "w");
    if (!file) {
        ip_reverse(p);
        return;
    }
    const std::string svg = picture_of(turtle_of(p));
    const bool written = std::fwrite(svg.data(), 1, svg.size(), file) == svg.size();
    if (std::fclose(file) != 0 || !written) ip_reverse(p);
}

constexpr fingerprint_letter TURT_table[] = {
    {'A', query_heading}, {'B', back},      {'C', pen_colour},   {'D', display},
    {'E', query_pen},     {'F', forward},   {'H', set_heading},  {'I', print_drawing},
    {'L', turn_left},     {'N', new_paper}, {'P', pen},          {'Q', query_position},
    {'R', turn_right},    {'T', teleport},  {'U', query_bounds}, {0, nullptr},
};

}  // namespace

void semantics_TURT(ip* p, int flag) {
    if (flag && !p->run->turtle) p->run->turtle.reset(new turtle_drawing);
    semantics_table(p, flag, TURT_table);
}

}  // namespace ZELK_CELL_NAMESPACE
