// Build step: draws the built-in pet form "tabby", an orange tabby cat seen
// from the side and facing right, frame by frame with Cairo, encodes every
// frame as WebP with an alpha channel, and writes a C++ source that carries
// them inside the program.
//
//   tabby_draw --manifest form.json --out DIR [--sheets DIR]
//
// DIR receives tabby_frames.bin (every frame and the preview, back to back),
// tabby_data.cpp (the tables over it), and tabby.webp (the preview picture
// for the pages). --sheets also writes one PNG contact sheet per clip, to
// look the drawing over.
//
// Frames are 225 × 155 pixels, drawn at twice the size they show at. The
// animation follows the manifest: the walk and run cycles are driven by a gait
// whose stance feet move back exactly as the body moves forward, and the
// transition clips (start, stop, speedup, slowdown) advance the gait by the
// manifest's per-frame advances, so the clips join the cycles where the
// behaviour loop switches between them.
#include <cairo.h>
#include <webp/encode.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr int kWidth = 225;
constexpr int kHeight = 155;
constexpr double kPi = 3.14159265358979323846;
constexpr double kGround = 146;  // centre line of the paws on the floor

// ---------------------------------------------------------------- geometry

struct P {
  double x = 0, y = 0;
};
P operator+(P a, P b) { return {a.x + b.x, a.y + b.y}; }
P operator-(P a, P b) { return {a.x - b.x, a.y - b.y}; }
P operator*(P a, double k) { return {a.x * k, a.y * k}; }
double len(P a) { return std::hypot(a.x, a.y); }
P lerp(P a, P b, double t) { return a + (b - a) * t; }
double lerp(double a, double b, double t) { return a + (b - a) * t; }
double clamp01(double t) { return std::clamp(t, 0.0, 1.0); }
double smooth(double t) {
  t = clamp01(t);
  return t * t * (3 - 2 * t);
}
// 0 outside [a, b], rising and falling smoothly inside: an envelope.
double bump(double t, double a, double b) {
  if (t <= a || t >= b) return 0;
  double u = (t - a) / (b - a);
  return std::sin(kPi * u) * std::sin(kPi * u);
}
double frac(double x) { return x - std::floor(x); }

// The middle joint of a limb of two segments from `root` to `end`; `bend`
// +1 puts it on the right-hand side of the root->end line (y down).
P joint(P root, P end, double l1, double l2, double bend) {
  P d = end - root;
  double dist = std::clamp(len(d), std::abs(l1 - l2) + 0.5, l1 + l2 - 0.01);
  double base = std::atan2(d.y, d.x);
  double a = std::acos(std::clamp((l1 * l1 + dist * dist - l2 * l2) / (2 * l1 * dist), -1.0, 1.0));
  double ang = base + bend * a;
  return root + P{std::cos(ang), std::sin(ang)} * l1;
}

// ------------------------------------------------------------------- colours

struct Rgb {
  double r, g, b;
};
constexpr Rgb kOutline{0.33, 0.19, 0.08};
constexpr Rgb kFur{0.93, 0.60, 0.25};
constexpr Rgb kFurFar{0.80, 0.49, 0.19};
constexpr Rgb kStripe{0.72, 0.38, 0.11};
constexpr Rgb kStripeFar{0.62, 0.31, 0.09};
constexpr Rgb kCream{0.99, 0.89, 0.72};
constexpr Rgb kPink{0.96, 0.62, 0.62};
constexpr Rgb kNose{0.90, 0.45, 0.47};
constexpr Rgb kIris{0.45, 0.74, 0.33};
constexpr Rgb kPupil{0.12, 0.10, 0.08};
constexpr Rgb kMouth{0.55, 0.16, 0.18};
constexpr Rgb kZ{0.30, 0.38, 0.62};
constexpr double kLine = 2.6;

void set(cairo_t* cr, Rgb c, double a = 1) { cairo_set_source_rgba(cr, c.r, c.g, c.b, a); }

void ellipse_path(cairo_t* cr, P c, double rx, double ry, double angle = 0) {
  cairo_save(cr);
  cairo_translate(cr, c.x, c.y);
  cairo_rotate(cr, angle);
  cairo_scale(cr, rx, ry);
  cairo_new_sub_path(cr);
  cairo_arc(cr, 0, 0, 1, 0, 2 * kPi);
  cairo_restore(cr);
}

// A group of shapes drawn as one silhouette: every outline first, then every
// fill over them, so only the outer edge keeps a line.
class Silhouette {
 public:
  void ellipse(P c, double rx, double ry, double angle = 0) {
    shapes_.push_back([=](cairo_t* cr) { ellipse_path(cr, c, rx, ry, angle); });
    strokes_.push_back(0);
  }
  void polygon(std::vector<P> pts) {
    shapes_.push_back([pts](cairo_t* cr) {
      cairo_move_to(cr, pts[0].x, pts[0].y);
      for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
      cairo_close_path(cr);
    });
    strokes_.push_back(0);
  }
  // A thick line through the points, round at both ends.
  void limb(std::vector<P> pts, double width) {
    shapes_.push_back([pts](cairo_t* cr) {
      cairo_move_to(cr, pts[0].x, pts[0].y);
      for (size_t i = 1; i < pts.size(); ++i) cairo_line_to(cr, pts[i].x, pts[i].y);
    });
    strokes_.push_back(width);
  }
  void curve(P a, P b, P c, P d, double width) {
    shapes_.push_back([=](cairo_t* cr) {
      cairo_move_to(cr, a.x, a.y);
      cairo_curve_to(cr, b.x, b.y, c.x, c.y, d.x, d.y);
    });
    strokes_.push_back(width);
  }

  void draw(cairo_t* cr, Rgb fill) const {
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    set(cr, kOutline);
    for (size_t i = 0; i < shapes_.size(); ++i) {
      cairo_new_path(cr);
      shapes_[i](cr);
      cairo_set_line_width(cr, strokes_[i] > 0 ? strokes_[i] + 2 * kLine : 2 * kLine);
      cairo_stroke(cr);
    }
    set(cr, fill);
    for (size_t i = 0; i < shapes_.size(); ++i) {
      cairo_new_path(cr);
      shapes_[i](cr);
      if (strokes_[i] > 0) {
        cairo_set_line_width(cr, strokes_[i]);
        cairo_stroke(cr);
      } else {
        cairo_fill(cr);
      }
    }
  }
  // Keeps only what lies inside the silhouette of what was drawn so far in
  // the current group.
  void keep_inside(cairo_t* cr) const {
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_IN);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_push_group(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (size_t i = 0; i < shapes_.size(); ++i) {
      cairo_new_path(cr);
      shapes_[i](cr);
      if (strokes_[i] > 0) {
        cairo_set_line_width(cr, strokes_[i]);
        cairo_stroke(cr);
      } else {
        cairo_fill(cr);
      }
    }
    cairo_pop_group_to_source(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_DEST_IN);
    cairo_paint(cr);
    cairo_restore(cr);
  }

 private:
  std::vector<std::function<void(cairo_t*)>> shapes_;
  std::vector<double> strokes_;
};

// Draws `paint` only where the silhouette is filled.
void inside(cairo_t* cr, const Silhouette& s, const std::function<void()>& paint) {
  cairo_push_group(cr);
  paint();
  s.keep_inside(cr);
  cairo_pop_group_to_source(cr);
  cairo_paint(cr);
}

// ---------------------------------------------------------------------- pose

// Legs: 0 hind far, 1 front far, 2 hind near, 3 front near.
enum { kHindFar, kFrontFar, kHindNear, kFrontNear };

struct Pose {
  P hip{72, 90};        // rear end of the spine
  P shoulder{150, 88};  // front end of the spine
  double body_h = 48;   // thickness of the trunk
  P head{182, 56};
  double head_tilt = 0;  // radians, positive turns the nose down
  double ears_back = 0;  // 0 up, 1 flat
  double eye_open = 1;   // 0 closed .. 1 open
  double eye_look = 0;   // pupils -1 left .. 1 right
  double happy_eyes = 0; // closed eyes drawn as smiling arcs
  double mouth = 0;      // 0 shut .. 1 wide yawn
  double tongue = 0;     // a lick
  std::array<P, 4> foot{P{66, kGround}, P{144, kGround}, P{76, kGround}, P{154, kGround}};
  std::array<double, 4> lift{};  // paws off the floor curl a little
  double sit = 0;                // 0 standing .. 1 sitting on the haunches
  double lying = 0;              // hind legs folded flat under the body
  // Tail: a cubic from its root, given as three offsets from the root.
  P tail1{-22, -8}, tail2{-30, -38}, tail3{-16, -56};
  bool tail_front = false;  // drawn over the legs (curled around the paws)
  double zs = -1;            // sleep letters' phase, < 0 for none
};

Pose mix(const Pose& a, const Pose& b, double t) {
  Pose p = t < 0.5 ? a : b;
  p.hip = lerp(a.hip, b.hip, t);
  p.shoulder = lerp(a.shoulder, b.shoulder, t);
  p.body_h = lerp(a.body_h, b.body_h, t);
  p.head = lerp(a.head, b.head, t);
  p.head_tilt = lerp(a.head_tilt, b.head_tilt, t);
  p.ears_back = lerp(a.ears_back, b.ears_back, t);
  p.eye_open = lerp(a.eye_open, b.eye_open, t);
  p.eye_look = lerp(a.eye_look, b.eye_look, t);
  p.happy_eyes = lerp(a.happy_eyes, b.happy_eyes, t);
  p.mouth = lerp(a.mouth, b.mouth, t);
  p.tongue = lerp(a.tongue, b.tongue, t);
  for (int i = 0; i < 4; ++i) {
    p.foot[i] = lerp(a.foot[i], b.foot[i], t);
    p.lift[i] = lerp(a.lift[i], b.lift[i], t);
  }
  p.sit = lerp(a.sit, b.sit, t);
  p.lying = lerp(a.lying, b.lying, t);
  p.tail1 = lerp(a.tail1, b.tail1, t);
  p.tail2 = lerp(a.tail2, b.tail2, t);
  p.tail3 = lerp(a.tail3, b.tail3, t);
  p.zs = t < 0.5 ? a.zs : b.zs;
  return p;
}

// Where each leg meets the trunk.
P leg_root(const Pose& p, int leg) {
  switch (leg) {
    case kHindFar: return p.hip + P{-6, 8};
    case kHindNear: return p.hip + P{2, 10};
    case kFrontFar: return p.shoulder + P{-8, 10};
    default: return p.shoulder + P{0, 12};
  }
}

// ------------------------------------------------------------------ drawing

void draw_leg(cairo_t* cr, const Pose& p, int leg, bool far) {
  const Rgb fur = far ? kFurFar : kFur;
  const bool hind = leg == kHindFar || leg == kHindNear;
  P root = leg_root(p, leg);
  P foot = p.foot[leg];
  Silhouette s;
  if (hind) {
    // The hock sits behind and above the paw; when sitting or lying the
    // lower leg lies flat along the floor.
    P hock_off = lerp(P{-8, -18}, P{-20, -2}, std::max(p.sit, p.lying));
    hock_off = lerp(hock_off, P{-14, -10}, p.lift[leg] * 0.6);
    P hock = foot + hock_off;
    P knee = joint(root, hock, 24, 22, -1);
    double thigh = 15 + 9 * std::max(p.sit, p.lying * 0.8);
    s.ellipse(lerp(root, knee, 0.45), thigh, 21 - 3 * p.lying, std::atan2(knee.y - root.y, knee.x - root.x) + kPi / 2);
    s.limb({knee, hock}, 12);
    s.limb({hock, foot}, 10.5);
    s.ellipse(foot + P{2, 0}, 8, 5.2);
  } else {
    P elbow = joint(root, foot, 22, 25, 1);
    s.limb({root, elbow}, 15);
    s.limb({elbow, foot}, 12);
    double curl = p.lift[leg];
    s.ellipse(foot + P{2 - 2 * curl, 0}, 8 - 1.5 * curl, 5.5);
  }
  s.draw(cr, fur);
  // Toe lines on the near paws.
  if (!far) {
    set(cr, kOutline, 0.8);
    cairo_set_line_width(cr, 1.4);
    P toe = foot + P{hind ? 4.0 : 4.5, 0};
    for (double dx : {0.0, 3.2}) {
      cairo_move_to(cr, toe.x + dx, toe.y + 1.5);
      cairo_line_to(cr, toe.x + dx, toe.y + 4.5);
    }
    cairo_stroke(cr);
  }
}

P tail_root(const Pose& p) {
  P back = p.hip - p.shoulder;
  double l = len(back);
  return p.hip + back * (16 / l) + P{0, -p.body_h * 0.18};
}

void draw_tail(cairo_t* cr, const Pose& p) {
  P r = tail_root(p);
  P a = r + p.tail1, b = r + p.tail2, c = r + p.tail3;
  Silhouette s;
  s.curve(r, a, b, c, 12);
  s.draw(cr, kFur);
  inside(cr, s, [&] {
    set(cr, kStripe);
    cairo_set_line_width(cr, 14);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    double dash[] = {5.5, 8.5};
    cairo_set_dash(cr, dash, 2, 3);
    cairo_move_to(cr, r.x, r.y);
    cairo_curve_to(cr, a.x, a.y, b.x, b.y, c.x, c.y);
    cairo_stroke(cr);
    cairo_set_dash(cr, nullptr, 0, 0);
    // A dark tip.
    set(cr, kStripe);
    cairo_arc(cr, c.x, c.y, 7.5, 0, 2 * kPi);
    cairo_fill(cr);
  });
}

void draw_body(cairo_t* cr, const Pose& p) {
  P axis = p.shoulder - p.hip;
  double l = len(axis);
  double ang = std::atan2(axis.y, axis.x);
  P mid = lerp(p.hip, p.shoulder, 0.5);
  double h = p.body_h;
  Silhouette s;
  s.ellipse(mid, l / 2 + 16, h / 2, ang);
  s.ellipse(p.hip + P{-2, 2}, h * 0.5 + 2, h * 0.5 + 1);
  s.ellipse(p.shoulder + P{2, 2}, h * 0.45 + 2, h * 0.5);
  // The neck joins chest and head.
  P neck = lerp(p.shoulder + P{6, -4}, p.head + P{-6, 10}, 0.5);
  s.ellipse(neck, 15, 17, std::atan2(p.head.y - p.shoulder.y, p.head.x - p.shoulder.x));
  s.draw(cr, kFur);
  inside(cr, s, [&] {
    // Belly and chest in cream.
    set(cr, kCream);
    P n{-std::sin(ang), std::cos(ang)};  // the belly side of the spine
    ellipse_path(cr, mid + n * (h * 0.42), l / 2 + 4, h * 0.22, ang);
    cairo_fill(cr);
    ellipse_path(cr, p.shoulder + P{12, 8}, 11, 17, -0.3);
    cairo_fill(cr);
    // Stripes across the back.
    set(cr, kStripe);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    P up = n * -1;
    for (int i = 0; i < 5; ++i) {
      double t = 0.05 + 0.2 * i;
      P base = lerp(p.hip, p.shoulder, t) + up * (h * 0.5 + 2);
      P tip = base - up * (h * (i == 0 || i == 4 ? 0.36 : 0.48));
      P bend = axis * (-0.06 / 1.0) * (1.0 / std::max(1.0, l / 60));
      cairo_set_line_width(cr, 5.5 - 0.4 * (i == 4));
      cairo_move_to(cr, base.x, base.y);
      cairo_curve_to(cr, base.x + bend.x - up.x * 8, base.y + bend.y - up.y * 8, tip.x + bend.x * 2,
                     tip.y + bend.y * 2, tip.x + bend.x, tip.y + bend.y);
      cairo_stroke(cr);
    }
  });
}

void draw_head(cairo_t* cr, const Pose& p) {
  cairo_save(cr);
  cairo_translate(cr, p.head.x, p.head.y);
  cairo_rotate(cr, p.head_tilt);
  const double back = p.ears_back;
  // Ears, far then near, behind the head.
  auto ear = [&](P b0, P b1, P tip, Rgb fur) {
    tip = lerp(tip, P{tip.x - 20, tip.y + 16}, back);
    Silhouette s;
    s.polygon({b0, tip, b1});
    s.draw(cr, fur);
    set(cr, kPink);
    P c = (b0 + b1) * 0.5;
    cairo_move_to(cr, lerp(c, b0, 0.55).x, lerp(c, b0, 0.55).y);
    cairo_line_to(cr, lerp(c, tip, 0.72).x, lerp(c, tip, 0.72).y);
    cairo_line_to(cr, lerp(c, b1, 0.55).x, lerp(c, b1, 0.55).y);
    cairo_close_path(cr);
    cairo_fill(cr);
  };
  ear(P{-22, -8}, P{-4, -20}, P{-20, -38}, kFurFar);
  ear(P{2, -21}, P{20, -10}, P{15, -38}, kFur);

  Silhouette head;
  head.ellipse(P{0, 0}, 26, 22.5);
  head.ellipse(P{5, 8}, 25, 15);
  head.draw(cr, kFur);
  inside(cr, head, [&] {
    // Forehead stripes.
    set(cr, kStripe);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_line_width(cr, 3.6);
    for (double x : {-6.0, 1.5, 9.0}) {
      cairo_move_to(cr, x, -23);
      cairo_line_to(cr, x + 0.8, -13 + (x == 1.5 ? 2 : 0));
      cairo_stroke(cr);
    }
    cairo_move_to(cr, -26, 0);
    cairo_line_to(cr, -17, 2);
    cairo_move_to(cr, -25, 7);
    cairo_line_to(cr, -17, 7);
    cairo_stroke(cr);
    // Muzzle.
    set(cr, kCream);
    ellipse_path(cr, P{15, 10}, 13, 9.5);
    cairo_fill(cr);
  });

  // Eyes: the near one larger, both looking ahead.
  auto eye = [&](P c, double rx, double ry) {
    double open = std::clamp(p.eye_open, 0.0, 1.0);
    if (open < 0.18) {
      set(cr, kOutline);
      cairo_set_line_width(cr, 2.4);
      cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
      if (p.happy_eyes > 0.5) {
        cairo_arc(cr, c.x, c.y + 2, rx, kPi * 1.1, kPi * 1.9);  // ^ ^
      } else {
        cairo_arc_negative(cr, c.x, c.y - 2, rx, kPi * 0.9, kPi * 0.1);  // sleeping curve
      }
      cairo_stroke(cr);
      return;
    }
    double h = ry * open;
    set(cr, kOutline);
    ellipse_path(cr, c, rx + 1.3, h + 1.3);
    cairo_fill(cr);
    set(cr, kIris);
    ellipse_path(cr, c, rx, h);
    cairo_fill(cr);
    cairo_save(cr);
    ellipse_path(cr, c, rx, h);
    cairo_clip(cr);
    set(cr, kPupil);
    ellipse_path(cr, c + P{1.2 + 1.6 * p.eye_look, 0.3}, rx * 0.42, ry * 0.75);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_arc(cr, c.x + 2.4, c.y - ry * 0.35, 1.6, 0, 2 * kPi);
    cairo_fill(cr);
    cairo_restore(cr);
  };
  eye(P{-5, -2}, 4.3, 6.0);
  eye(P{12, -2}, 5.3, 6.8);

  // Nose, mouth, whiskers.
  set(cr, kNose);
  cairo_move_to(cr, 21, 3.5);
  cairo_line_to(cr, 28, 3.5);
  cairo_line_to(cr, 24.5, 8);
  cairo_close_path(cr);
  cairo_fill_preserve(cr);
  set(cr, kOutline);
  cairo_set_line_width(cr, 1.2);
  cairo_stroke(cr);
  cairo_set_line_width(cr, 1.6);
  if (p.mouth > 0.05) {
    double m = p.mouth;
    set(cr, kOutline);
    ellipse_path(cr, P{22, 14 + 4 * m}, 5.5 + 1.5 * m, 2 + 6 * m);
    cairo_fill(cr);
    set(cr, kMouth);
    ellipse_path(cr, P{22, 14 + 4 * m}, 4.2 + 1.5 * m, 0.8 + 5.2 * m);
    cairo_fill(cr);
    set(cr, kPink);
    ellipse_path(cr, P{23, 16 + 7 * m}, 3.2, 1.0 + 2.3 * m);
    cairo_fill(cr);
  } else {
    set(cr, kOutline);
    cairo_move_to(cr, 24.5, 8);
    cairo_line_to(cr, 24.5, 11);
    cairo_curve_to(cr, 23.5, 14, 20, 14, 19, 11.5);
    cairo_move_to(cr, 24.5, 11);
    cairo_curve_to(cr, 25.5, 14, 29, 14, 29.5, 11.5);
    cairo_stroke(cr);
    if (p.tongue > 0.05) {
      set(cr, kPink);
      ellipse_path(cr, P{26, 14 + 2 * p.tongue}, 2.6, 1.2 + 2.4 * p.tongue);
      cairo_fill(cr);
    }
  }
  set(cr, kOutline, 0.75);
  cairo_set_line_width(cr, 1.1);
  for (int i = 0; i < 3; ++i) {
    double y = 8 + 3.2 * i;
    cairo_move_to(cr, 30, y);
    cairo_line_to(cr, 44, y - 4 + 4 * i);
    cairo_move_to(cr, 8, y);
    cairo_line_to(cr, -4, y - 3 + 3.5 * i);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

// "z" letters rising from the sleeper, looping with the phase.
void draw_zs(cairo_t* cr, const Pose& p) {
  if (p.zs < 0) return;
  for (int i = 0; i < 3; ++i) {
    double t = frac(p.zs + i / 3.0);
    double size = 7 + 8 * t;
    P at = p.head + P{12 + 26 * t, -34 - 62 * t};
    at.x = std::min(at.x, kWidth - size - 4);
    double alpha = std::min(1.0, std::min(t * 4, (1 - t) * 3.5));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    for (int pass = 0; pass < 2; ++pass) {
      cairo_move_to(cr, at.x, at.y);
      cairo_line_to(cr, at.x + size, at.y);
      cairo_line_to(cr, at.x, at.y + size);
      cairo_line_to(cr, at.x + size, at.y + size);
      if (pass == 0) {
        cairo_set_source_rgba(cr, 1, 1, 1, 0.9 * alpha);
        cairo_set_line_width(cr, 7);
      } else {
        set(cr, kZ, alpha);
        cairo_set_line_width(cr, 3.2);
      }
      cairo_stroke(cr);
    }
  }
}

void draw_cat(cairo_t* cr, const Pose& p) {
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_restore(cr);
  // A soft shadow on the floor.
  double cx = (p.hip.x + p.shoulder.x) / 2;
  cairo_pattern_t* sh = cairo_pattern_create_radial(cx, kGround + 5, 2, cx, kGround + 5, 70);
  cairo_pattern_add_color_stop_rgba(sh, 0, 0, 0, 0, 0.18);
  cairo_pattern_add_color_stop_rgba(sh, 1, 0, 0, 0, 0);
  cairo_save(cr);
  cairo_translate(cr, 0, kGround + 5);
  cairo_scale(cr, 1, 0.12);
  cairo_translate(cr, 0, -(kGround + 5));
  cairo_set_source(cr, sh);
  cairo_arc(cr, cx, kGround + 5, 70, 0, 2 * kPi);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_pattern_destroy(sh);

  draw_leg(cr, p, kHindFar, true);
  draw_leg(cr, p, kFrontFar, true);
  if (!p.tail_front) draw_tail(cr, p);
  draw_body(cr, p);
  draw_leg(cr, p, kHindNear, false);
  draw_head(cr, p);
  draw_leg(cr, p, kFrontNear, false);
  if (p.tail_front) draw_tail(cr, p);
  draw_zs(cr, p);
}

// ------------------------------------------------------------------- poses

Pose standing() { return Pose{}; }

Pose sitting() {
  Pose p;
  p.hip = {84, 122};
  p.shoulder = {130, 86};
  p.body_h = 46;
  p.head = {150, 48};
  p.foot = {P{104, kGround}, P{128, kGround}, P{114, kGround}, P{138, kGround}};
  p.sit = 1;
  p.tail1 = {-18, 20};
  p.tail2 = {20, 34};
  p.tail3 = {66, 24};
  p.tail_front = true;
  return p;
}

Pose lying_awake() {
  Pose p;
  p.hip = {76, 120};
  p.shoulder = {134, 119};
  p.body_h = 44;
  p.head = {172, 96};
  p.foot = {P{96, kGround}, P{168, kGround}, P{104, kGround}, P{178, kGround}};
  p.sit = 0.4;
  p.lying = 1;
  p.tail1 = {-20, 18};
  p.tail2 = {10, 32};
  p.tail3 = {54, 26};
  p.tail_front = true;
  return p;
}

Pose sleeping() {
  Pose p = lying_awake();
  p.head = {176, 114};
  p.head_tilt = 0.22;
  p.eye_open = 0;
  p.ears_back = 0.25;
  p.body_h = 43;
  return p;
}

Pose stretching() {
  Pose p;
  p.hip = {80, 82};
  p.shoulder = {146, 114};
  p.body_h = 42;
  p.head = {182, 100};
  p.head_tilt = -0.1;
  p.eye_open = 0;
  p.happy_eyes = 1;
  p.ears_back = 0.45;
  p.foot = {P{72, kGround}, P{186, kGround}, P{84, kGround}, P{196, kGround}};
  p.tail1 = {-14, -20};
  p.tail2 = {-4, -52};
  p.tail3 = {14, -62};
  return p;
}

// ------------------------------------------------------------------- gaits

// How a gait moves one leg: its phase offset, and for a phase `p` in [0, 1)
// where the paw is relative to its resting place.
struct Gait {
  std::array<double, 4> offset;  // per leg
  double duty;                   // share of the cycle with the paw down
  double half_stride;            // A: the paw goes from +A to -A while down
  double lift;                   // how high a paw swings
};

// Walk: a lateral sequence, always two or three paws down. Half a stride is
// what the body covers while a paw is down: duty × 30 frames × speed / 2.
Gait walk_gait(double px_per_frame, double frames) {
  double duty = 0.55;
  return Gait{{0.5, 0.75, 0.0, 0.25}, duty, duty * frames * px_per_frame / 2, 9};
}
// Run: a rotary gallop, hind paws together, then the front ones.
Gait run_gait(double px_per_frame, double frames) {
  double duty = 0.34;
  // Paws reach further than the ground covered while down: at this speed
  // the eye reads the reach, not the slip.
  return Gait{{0.06, 0.52, 0.0, 0.44}, duty, duty * frames * px_per_frame / 2 + 8, 9};
}

struct Paw {
  double dx, dy, lift;
};
Paw paw(const Gait& g, int leg, double phase, double amount) {
  double q = frac(phase + g.offset[leg]);
  double a = g.half_stride * amount;
  if (q < g.duty) return {a - 2 * a * (q / g.duty), 0, 0};
  double s = (q - g.duty) / (1 - g.duty);
  double up = std::sin(kPi * s);
  return {-a + 2 * a * smooth(s), -g.lift * amount * up, up * amount};
}

// A moving pose: the walk mixed with the run by `run` (0..1), each at its
// own phase, with the stride scaled by `amount`.
Pose moving(const Gait& walk, double wp, const Gait& run, double rp, double run_mix, double amount) {
  Pose p = standing();
  const Pose base = standing();
  for (int leg = 0; leg < 4; ++leg) {
    Paw a = paw(walk, leg, wp, amount);
    Paw b = paw(run, leg, rp, amount);
    p.foot[leg] = base.foot[leg] + P{lerp(a.dx, b.dx, run_mix), lerp(a.dy, b.dy, run_mix)};
    p.lift[leg] = lerp(a.lift, b.lift, run_mix);
  }
  // Walk: the body dips twice a cycle, the head nods, the tail sways.
  double bob = 1.6 * std::cos(4 * kPi * wp) * amount;
  // Run: the spine stretches in flight and gathers when the hind paws land.
  double stretch = std::sin(2 * kPi * (rp - 0.18));
  double lift = -5 * std::sin(2 * kPi * (rp + 0.1));
  double r = run_mix * amount;
  p.hip = base.hip + P{-7 * stretch * r, lerp(bob, lift, r)};
  p.shoulder = base.shoulder + P{6 * stretch * r, lerp(bob * 0.7, lift * 0.8 + 2, r)};
  double nod = (bob * 0.5 + 1.5 * std::sin(4 * kPi * wp)) * amount;
  p.head = base.head + P{5 * r + 3 * stretch * r, lerp(nod, lift * 0.6 + 7, r)};
  p.head_tilt = 0.08 * r;
  p.ears_back = 0.55 * r;
  double sway = 0.22 * std::sin(2 * kPi * wp) * amount;
  P walk_tail1{-22, -8 + 4 * sway}, walk_tail2{-30 - 8 * sway, -38}, walk_tail3{-16 - 14 * sway, -56};
  double flick = std::sin(2 * kPi * rp);
  P run_tail1{-16, -8}, run_tail2{-32, -16 + 4 * flick}, run_tail3{-40, -28 + 8 * flick};
  p.tail1 = lerp(walk_tail1, run_tail1, r);
  p.tail2 = lerp(walk_tail2, run_tail2, r);
  p.tail3 = lerp(walk_tail3, run_tail3, r);
  return p;
}

// ------------------------------------------------------------------- clips

struct Form {
  int counts[11];
  double walk_px, run_px;  // per frame at the form's rate
  std::vector<double> stop, start, speedup, slowdown;
  int walk_start, stop_enter, run_enter, run_exit;
};

// Sum of the first n entries.
double sum_to(const std::vector<double>& v, size_t n) {
  double s = 0;
  for (size_t i = 0; i < n && i < v.size(); ++i) s += v[i];
  return s;
}

std::vector<Pose> clip_walk(const Form& f) {
  int n = f.counts[0];
  Gait w = walk_gait(f.walk_px, n), r = run_gait(f.run_px, f.counts[9]);
  std::vector<Pose> out;
  for (int i = 0; i < n; ++i) out.push_back(moving(w, double(i) / n, r, 0, 0, 1));
  return out;
}

std::vector<Pose> clip_run(const Form& f) {
  int n = f.counts[9];
  Gait w = walk_gait(f.walk_px, f.counts[0]), r = run_gait(f.run_px, n);
  std::vector<Pose> out;
  for (int i = 0; i < n; ++i) out.push_back(moving(w, 0, r, double(i) / n, 1, 1));
  return out;
}

// Walking to a standstill: the stride shrinks as the advances die away.
std::vector<Pose> clip_stop(const Form& f) {
  int n = f.counts[1];
  int W = f.counts[0];
  Gait w = walk_gait(f.walk_px, W), r = run_gait(f.run_px, f.counts[9]);
  double total = sum_to(f.stop, f.stop.size());
  std::vector<Pose> out;
  for (int i = 0; i < n; ++i) {
    double done = sum_to(f.stop, i);
    double phase = (f.stop_enter + 1.0) / W + done / (W * f.walk_px);
    double amount = 1 - smooth(std::min(1.0, (done / total) * 1.15 + double(i) / n * 0.25));
    if (i == n - 1) amount = 0;
    Pose p = moving(w, phase, r, 0, 0, amount);
    // Once still, a glance round and a swish of the tail.
    double t = double(i) / (n - 1);
    p.eye_look = -0.8 * bump(t, 0.45, 0.8);
    p.head_tilt = -0.05 * bump(t, 0.45, 0.8);
    double swish = bump(t, 0.5, 0.95) * std::sin((t - 0.5) * 28);
    p.tail3 = p.tail3 + P{8 * swish, 2 * std::abs(swish)};
    p.tail2 = p.tail2 + P{4 * swish, 0};
    out.push_back(p);
  }
  return out;
}

// Setting off from standing into walk frame 0.
std::vector<Pose> clip_start(const Form& f) {
  int n = f.counts[3];
  int W = f.counts[0];
  Gait w = walk_gait(f.walk_px, W), r = run_gait(f.run_px, f.counts[9]);
  double total = sum_to(f.start, f.start.size());
  std::vector<Pose> out;
  for (int i = 0; i < n; ++i) {
    double done = sum_to(f.start, i + 1);
    double phase = 1.0 - 1.0 / W - (total - done) / (W * f.walk_px);
    double amount = smooth(std::min(1.0, done / total * 1.6));
    Pose p = moving(w, phase, r, 0, 0, amount);
    // A small crouch before the first step.
    double crouch = bump(i, -1, 9);
    p.hip.y += 3 * crouch;
    p.shoulder.y += 4 * crouch;
    p.head.y += 4 * crouch;
    out.push_back(p);
  }
  return out;
}

std::vector<Pose> clip_speedup(const Form& f) {
  int n = f.counts[8];
  int W = f.counts[0], R = f.counts[9];
  Gait w = walk_gait(f.walk_px, W), r = run_gait(f.run_px, R);
  double total = sum_to(f.speedup, f.speedup.size());
  std::vector<Pose> out;
  for (int i = 0; i < n; ++i) {
    double done = sum_to(f.speedup, i);
    double wp = (f.run_enter + 1.0) / W + done / (W * f.walk_px);
    double rp = 1.0 - 1.0 / R - (total - sum_to(f.speedup, i + 1)) / (R * f.run_px);
    out.push_back(moving(w, wp, r, rp, smooth(double(i) / (n - 1)), 1));
  }
  return out;
}

std::vector<Pose> clip_slowdown(const Form& f) {
  int n = f.counts[10];
  int W = f.counts[0], R = f.counts[9];
  Gait w = walk_gait(f.walk_px, W), r = run_gait(f.run_px, R);
  double total = sum_to(f.slowdown, f.slowdown.size());
  std::vector<Pose> out;
  for (int i = 0; i < n; ++i) {
    double done = sum_to(f.slowdown, i);
    double rp = done / (R * f.run_px);
    double wp = double(f.run_exit) / W - (total - sum_to(f.slowdown, i + 1)) / (W * f.walk_px);
    out.push_back(moving(w, wp, r, rp, 1 - smooth(double(i) / (n - 1)), 1));
  }
  return out;
}

// Standing to sitting: the haunches go down, the front rises, the tail
// sweeps round the paws.
std::vector<Pose> clip_sit(const Form& f) {
  int n = f.counts[2];
  std::vector<Pose> out;
  Pose a = standing(), b = sitting();
  for (int i = 0; i < n; ++i) {
    double t = double(i) / (n - 1);
    double body = smooth(t / 0.6);
    Pose p = mix(a, b, body);
    // The tail lifts off behind, then settles round the front paws.
    double tail = smooth((t - 0.45) / 0.4);
    p.tail_front = tail > 0.5;
    P up1{-26, -2}, up2{-40, 10}, up3{-30, 30};
    if (tail < 0.5) {
      double k = smooth(t / 0.45);
      p.tail1 = lerp(a.tail1, up1, k);
      p.tail2 = lerp(a.tail2, up2, k);
      p.tail3 = lerp(a.tail3, up3, k);
    } else {
      double k = smooth((tail - 0.5) * 2);
      p.tail1 = lerp(up1, b.tail1, k);
      p.tail2 = lerp(up2, b.tail2, k);
      p.tail3 = lerp(up3, b.tail3, k);
    }
    // Settling: a look around, then still.
    p.eye_look = 0.8 * bump(t, 0.62, 0.95);
    p.head_tilt = -0.06 * bump(t, 0.6, 0.98);
    out.push_back(p);
  }
  return out;
}

// Sitting and looking about, blinking, washing a paw.
std::vector<Pose> clip_idle(const Form& f) {
  int n = f.counts[4];
  std::vector<Pose> out;
  Pose s = sitting();
  for (int i = 0; i < n; ++i) {
    double t = double(i) / (n - 1);
    Pose p = s;
    p.eye_look = -0.9 * bump(t, 0.0, 0.26) + 0.6 * bump(t, 0.8, 1.0);
    p.head_tilt = 0.05 * bump(t, 0.0, 0.26);
    double blink = bump(t, 0.27, 0.33);
    p.eye_open = 1 - blink;
    // Washing: the near front paw goes up to the mouth.
    double wash = smooth((t - 0.32) / 0.1) * (1 - smooth((t - 0.72) / 0.1));
    P paw_up{162, 80};
    p.foot[kFrontNear] = lerp(s.foot[kFrontNear], paw_up + P{0, 3 * std::sin(t * 40)}, wash);
    p.lift[kFrontNear] = wash;
    p.head = s.head + P{4, 8} * wash;
    p.head_tilt += 0.28 * wash;
    p.eye_open = std::min(p.eye_open, 1 - 0.85 * wash);
    p.happy_eyes = wash;
    p.tongue = wash * (0.5 + 0.5 * std::sin(t * 80));
    // The tail tip flicks.
    double flick = bump(t, 0.74, 0.98) * std::sin((t - 0.74) * 50);
    p.tail3 = s.tail3 + P{0, -10 * flick};
    out.push_back(p);
  }
  return out;
}

// Sitting to lying down, then dozing off.
std::vector<Pose> clip_lie(const Form& f) {
  int n = f.counts[5];
  std::vector<Pose> out;
  Pose s = sitting(), l = lying_awake(), z = sleeping();
  for (int i = 0; i < n; ++i) {
    double t = double(i) / (n - 1);
    Pose p = mix(s, l, smooth(t / 0.5));
    // Front paws step forward one after the other while the chest goes down.
    double step1 = bump(t, 0.08, 0.3), step2 = bump(t, 0.22, 0.44);
    p.foot[kFrontNear].y -= 8 * step1;
    p.lift[kFrontNear] = step1;
    p.foot[kFrontFar].y -= 8 * step2;
    p.lift[kFrontFar] = step2;
    p.eye_look = 0.5 * bump(t, 0.5, 0.66);
    Pose q = mix(p, z, smooth((t - 0.66) / 0.34));
    double drowsy = smooth((t - 0.55) / 0.3);
    q.eye_open = std::min(q.eye_open, 1 - 0.7 * drowsy);
    if (i == n - 1) q = z;
    out.push_back(q);
  }
  return out;
}

// Breathing in one's sleep, the letters rising.
std::vector<Pose> clip_sleep(const Form& f) {
  int n = f.counts[6];
  std::vector<Pose> out;
  Pose z = sleeping();
  for (int i = 0; i < n; ++i) {
    double t = double(i) / n;
    Pose p = z;
    double breath = std::sin(2 * kPi * t);
    p.body_h = z.body_h + 2.2 * breath;
    p.head.y += -0.8 * breath;
    p.shoulder.y -= 0.6 * breath;
    p.zs = t;
    out.push_back(p);
  }
  return out;
}

// Waking up: eyes, head, a yawn, a long stretch, and sitting up.
std::vector<Pose> clip_wake(const Form& f) {
  int n = f.counts[7];
  std::vector<Pose> out;
  Pose z = sleeping(), l = lying_awake(), st = stretching(), s = sitting();
  for (int i = 0; i < n; ++i) {
    double t = double(i) / (n - 1);
    Pose p;
    if (t < 0.42) {
      p = mix(z, l, smooth((t - 0.05) / 0.18));
      p.eye_open = smooth((t - 0.04) / 0.16) * (1 - 0.9 * bump(t, 0.24, 0.4));
      double yawn = bump(t, 0.22, 0.42);
      p.mouth = yawn;
      p.head_tilt = z.head_tilt * (1 - smooth((t - 0.05) / 0.18)) - 0.3 * yawn;
      p.head = p.head + P{-2, -4} * yawn;
      p.ears_back = 0.4 * yawn;
    } else if (t < 0.72) {
      double k = smooth((t - 0.42) / 0.12);
      p = mix(l, st, k);
      p.tail_front = k < 0.5;
      p.eye_open = lerp(1.0, 0.0, smooth((t - 0.45) / 0.08));
      p.happy_eyes = 1;
      double wiggle = bump(t, 0.56, 0.7);
      p.hip.y -= 3 * wiggle;
      p.tail3 = p.tail3 + P{6 * std::sin(t * 70) * wiggle, 0};
    } else {
      double k = smooth((t - 0.72) / 0.2);
      p = mix(st, s, k);
      p.eye_open = smooth((t - 0.74) / 0.08);
      p.happy_eyes = 0;
      // The tail comes down behind, then curls round the front paws.
      p.tail_front = k > 0.6;
      double a = smooth(k / 0.6), b = smooth((k - 0.6) / 0.4);
      P low1{-26, -2}, low2{-40, 10}, low3{-30, 30};
      p.tail1 = p.tail_front ? lerp(low1, s.tail1, b) : lerp(st.tail1, low1, a);
      p.tail2 = p.tail_front ? lerp(low2, s.tail2, b) : lerp(st.tail2, low2, a);
      p.tail3 = p.tail_front ? lerp(low3, s.tail3, b) : lerp(st.tail3, low3, a);
      if (i == n - 1) p = s;
    }
    out.push_back(p);
  }
  return out;
}

// ------------------------------------------------------------------ output

std::vector<uint8_t> encode(cairo_surface_t* surface) {
  cairo_surface_flush(surface);
  int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
  int stride = cairo_image_surface_get_stride(surface);
  const uint8_t* data = cairo_image_surface_get_data(surface);
  // Cairo keeps premultiplied native-endian ARGB; WebP wants straight RGBA.
  std::vector<uint8_t> rgba(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(data + y * stride);
    for (int x = 0; x < w; ++x) {
      uint32_t px = row[x];
      uint32_t a = px >> 24;
      uint8_t* o = &rgba[(size_t(y) * w + x) * 4];
      auto un = [a](uint32_t c) { return a == 0 ? 0u : std::min(255u, (c * 255 + a / 2) / a); };
      o[0] = uint8_t(un((px >> 16) & 0xFF));
      o[1] = uint8_t(un((px >> 8) & 0xFF));
      o[2] = uint8_t(un(px & 0xFF));
      o[3] = uint8_t(a);
    }
  }
  WebPConfig config;
  WebPConfigInit(&config);
  config.quality = 90;
  config.method = 4;
  config.alpha_quality = 100;
  config.exact = 0;
  WebPPicture pic;
  WebPPictureInit(&pic);
  pic.width = w;
  pic.height = h;
  pic.use_argb = 1;
  WebPPictureImportRGBA(&pic, rgba.data(), w * 4);
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  if (!WebPEncode(&config, &pic)) {
    std::cerr << "tabby_draw: WebP encoding failed: " << pic.error_code << "\n";
    std::exit(1);
  }
  std::vector<uint8_t> out(writer.mem, writer.mem + writer.size);
  WebPMemoryWriterClear(&writer);
  WebPPictureFree(&pic);
  return out;
}

cairo_surface_t* render(const Pose& p) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
  cairo_t* cr = cairo_create(s);
  draw_cat(cr, p);
  cairo_destroy(cr);
  return s;
}

// The form's preview: the cat sitting, on a square.
cairo_surface_t* render_preview() {
  const int size = 160;
  cairo_surface_t* frame = render(sitting());
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  // The sitting cat spans about x 52..202 and y 8..152 of its frame.
  double k = 0.98;
  cairo_translate(cr, size / 2.0 - 126 * k, size / 2.0 - 77 * k);
  cairo_scale(cr, k, k);
  cairo_set_source_surface(cr, frame, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(frame);
  return s;
}

void write_sheet(const std::vector<cairo_surface_t*>& frames, const fs::path& path, double scale = 0.5,
                 int cols = 10) {
  int rows = int((frames.size() + cols - 1) / cols);
  int cw = int(kWidth * scale) + 4, ch = int(kHeight * scale) + 4;
  cairo_surface_t* sheet = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, cols * cw, rows * ch);
  cairo_t* cr = cairo_create(sheet);
  cairo_set_source_rgb(cr, 0.86, 0.9, 0.95);
  cairo_paint(cr);
  for (size_t i = 0; i < frames.size(); ++i) {
    cairo_save(cr);
    cairo_translate(cr, (i % cols) * cw + 2, (i / cols) * ch + 2);
    cairo_set_source_rgb(cr, 0.97, 0.98, 1.0);
    cairo_rectangle(cr, 0, 0, kWidth * scale, kHeight * scale);
    cairo_fill(cr);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, frames[i], 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
  }
  cairo_destroy(cr);
  cairo_surface_write_to_png(sheet, path.c_str());
  cairo_surface_destroy(sheet);
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int main(int argc, char** argv) {
  fs::path manifest_path, out_dir, sheets;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--manifest") manifest_path = argv[i + 1];
    else if (flag == "--out") out_dir = argv[i + 1];
    else if (flag == "--sheets") sheets = argv[i + 1];
  }
  if (manifest_path.empty() || out_dir.empty()) {
    std::cerr << "usage: tabby_draw --manifest form.json --out DIR [--sheets DIR]\n";
    return 2;
  }
  const std::string manifest_text = read_text(manifest_path);
  auto m = nlohmann::json::parse(manifest_text);
  Form f{};
  const char* names[11] = {"walk", "stop", "sit", "start", "idle", "lie", "sleep", "wake", "speedup", "run", "slowdown"};
  f.stop = m["stop"]["advance_px"].get<std::vector<double>>();
  f.start = m["start"]["advance_px"].get<std::vector<double>>();
  f.speedup = m["run"]["speedup_advance_px"].get<std::vector<double>>();
  f.slowdown = m["run"]["slowdown_advance_px"].get<std::vector<double>>();
  for (int c = 0; c < 11; ++c) {
    std::string name = names[c];
    if (name == "speedup") f.counts[c] = int(f.speedup.size());
    else if (name == "slowdown") f.counts[c] = int(f.slowdown.size());
    else f.counts[c] = m[name]["frames"].get<int>();
  }
  double fps = m["fps"].get<double>();
  f.walk_px = m["walk"]["speed_px_per_second"].get<double>() / fps;
  f.run_px = m["run"]["speed_px_per_second"].get<double>() / fps;
  f.walk_start = m["walk"]["start_from_stand"].get<int>();
  f.stop_enter = m["stop"]["enter_after_walk_frame"].get<int>();
  f.run_enter = m["run"]["enter_after_walk_frame"].get<int>();
  f.run_exit = m["run"]["exit_to_walk_frame"].get<int>();

  std::vector<std::vector<Pose>> clips = {clip_walk(f), clip_stop(f),  clip_sit(f),   clip_start(f),
                                          clip_idle(f), clip_lie(f),   clip_sleep(f), clip_wake(f),
                                          clip_speedup(f), clip_run(f), clip_slowdown(f)};
  std::vector<Pose> all;
  for (int c = 0; c < 11; ++c) {
    if (int(clips[c].size()) != f.counts[c]) {
      std::cerr << "tabby_draw: clip " << names[c] << " has " << clips[c].size() << " frames, expected "
                << f.counts[c] << "\n";
      return 1;
    }
    all.insert(all.end(), clips[c].begin(), clips[c].end());
  }

  std::vector<cairo_surface_t*> surfaces(all.size());
  std::vector<std::vector<uint8_t>> encoded(all.size());
  unsigned workers = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
  std::vector<std::thread> pool;
  for (unsigned w = 0; w < workers; ++w) {
    pool.emplace_back([&, w] {
      for (size_t i = w; i < all.size(); i += workers) {
        surfaces[i] = render(all[i]);
        encoded[i] = encode(surfaces[i]);
      }
    });
  }
  for (auto& t : pool) t.join();
  cairo_surface_t* preview_surface = render_preview();
  std::vector<uint8_t> preview = encode(preview_surface);

  fs::create_directories(out_dir);
  std::ofstream blob(out_dir / "tabby_frames.bin", std::ios::binary);
  std::vector<std::pair<size_t, size_t>> spans;
  size_t at = 0;
  auto put = [&](const std::vector<uint8_t>& bytes) {
    blob.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    spans.push_back({at, bytes.size()});
    at += bytes.size();
  };
  for (const auto& e : encoded) put(e);
  put(preview);
  put(std::vector<uint8_t>(manifest_text.begin(), manifest_text.end()));
  blob.close();
  std::ofstream(out_dir / "tabby.webp", std::ios::binary)
      .write(reinterpret_cast<const char*>(preview.data()), std::streamsize(preview.size()));

  std::ofstream src(out_dir / "tabby_data.cpp");
  src << "// Generated by tabby_draw from form.json; do not edit.\n"
      << "#include \"modules/pet_desktop/tabby_form.h\"\n\n"
      << "#include <array>\n\n"
      << "__asm__(\".section .rodata\\n\"\n"
      << "        \".balign 16\\n\"\n"
      << "        \"tw_tabby_blob:\\n\"\n"
      << "        \".incbin \\\"" << fs::absolute(out_dir / "tabby_frames.bin").string() << "\\\"\\n\"\n"
      << "        \".previous\\n\");\n"
      << "extern \"C\" const char tw_tabby_blob[] __asm__(\"tw_tabby_blob\");\n\n"
      << "namespace tw {\n\nnamespace {\n\n"
      << "struct Span {\n  unsigned offset, size;\n};\n"
      << "constexpr Span kSpans[] = {\n";
  for (const auto& [o, s] : spans) src << "    {" << o << ", " << s << "},\n";
  src << "};\n"
      << "constexpr unsigned kClipStart[] = {";
  int first = 0;
  for (int c = 0; c < 11; ++c) {
    src << first << ", ";
    first += f.counts[c];
  }
  src << first << "};\n"
      << "constexpr unsigned kFrames = " << all.size() << ";\n\n"
      << "const std::array<std::string_view, kFrames + 2>& views() {\n"
      << "  static const auto table = [] {\n"
      << "    std::array<std::string_view, kFrames + 2> t;\n"
      << "    for (unsigned i = 0; i < kFrames + 2; ++i) t[i] = {tw_tabby_blob + kSpans[i].offset, kSpans[i].size};\n"
      << "    return t;\n"
      << "  }();\n"
      << "  return table;\n"
      << "}\n\n}  // namespace\n\n"
      << "std::string_view tabby_manifest_text() { return views()[kFrames + 1]; }\n\n"
      << "std::span<const std::string_view> tabby_frames(Clip clip) {\n"
      << "  unsigned c = static_cast<unsigned>(clip);\n"
      << "  return {views().data() + kClipStart[c], kClipStart[c + 1] - kClipStart[c]};\n"
      << "}\n\n"
      << "std::string_view tabby_preview() { return views()[kFrames]; }\n\n"
      << "}  // namespace tw\n";
  src.close();

  if (!sheets.empty()) {
    fs::create_directories(sheets);
    size_t begin = 0;
    for (int c = 0; c < 11; ++c) {
      std::vector<cairo_surface_t*> part(surfaces.begin() + begin, surfaces.begin() + begin + f.counts[c]);
      write_sheet(part, sheets / (std::string(names[c]) + ".png"));
      std::vector<cairo_surface_t*> some;
      for (size_t i = 0; i < part.size(); i += std::max<size_t>(1, part.size() / 6)) some.push_back(part[i]);
      if (some.back() != part.back()) some.push_back(part.back());
      write_sheet(some, sheets / (std::string(names[c]) + "_big.png"), 1.0, 4);
      begin += f.counts[c];
    }
    cairo_surface_write_to_png(preview_surface, (sheets / "preview.png").c_str());
  }
  for (auto* s : surfaces) cairo_surface_destroy(s);
  cairo_surface_destroy(preview_surface);
  std::cerr << "tabby_draw: " << all.size() << " frames, " << at << " bytes\n";
  return 0;
}
