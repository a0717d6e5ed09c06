// Car motion for scenarios: fixed small steps (so results do not depend on
// the MCI rate), ramps for speed, lane and heading changes, spins that turn
// the body but not the course, and the observer's account in words.
#include "sim/drive.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "sim/insim9.h"

namespace sim {

namespace {

// No step is longer than 5 ms, so advancing 0.1 s always takes 20 steps whatever the MCI rate.
const double kStep = 0.005;  // seconds
const double kPi = 3.14159265358979323846;

double Rad(double degrees) {
    return degrees * kPi / 180.0;
}

// Forward and left unit vectors of a course (0 = +y, counter-clockwise).
void Frame(double course, double* fx, double* fy, double* lx, double* ly) {
    // Course 0 gives forward (0,1) and left (-1,0). Course 90 gives forward (-1,0) and left
    // (0,-1). Left is always forward turned a quarter counter-clockwise.
    const double r = Rad(course);
    *fx = -std::sin(r);
    *fy = std::cos(r);
    *lx = -std::cos(r);
    *ly = -std::sin(r);
}

// a - b folded into (-180, 180].
double AngleDiff(double a, double b) {
    // fmod keeps the sign of a - b. For a=10 and b=350 it gives -340, folded to 20. For a=350 and
    // b=10 it gives 340, folded to -20. A difference of -180 becomes 180.
    double d = std::fmod(a - b, 360.0);
    if (d > 180) d -= 360;
    if (d <= -180) d += 360;
    return d;
}

// Fraction of the ramp done at t, clamped to 0..1, for example t=1.5 over 1..3 gives 0.25. A
// zero-length ramp counts as finished.
double Progress(double t, double t0, double t1) {
    if (t1 <= t0) return 1;
    if (t <= t0) return 0;
    if (t >= t1) return 1;
    return (t - t0) / (t1 - t0);
}

// Metres in 1/65536 m units, rounded, for example 1.5 m gives 98304. Values beyond int32 are
// clamped before the cast.
int32_t Coordinate(double metres) {
    const double v = std::round(metres * 65536.0);
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483648.0) return -2147483647 - 1;
    return static_cast<int32_t>(v);
}

std::string Num(double v) {
    char buf[32];
    // %g drops trailing zeros, so the timeline shows "3" and "2.5".
    snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

struct ModelLengthRow {
    const char* name;
    float length;
};

// Flankguard's car model table.
const ModelLengthRow kModelLengths[] = {
    {"UNKNOWN", 8.4f}, {"XF GTI", 6.8f},    {"XR GT", 8.2f},      {"XR GT TURBO", 8.3f}, {"RB4 GT", 8.6f},
    {"FXO TURBO", 8.6f}, {"LX4", 6.4f},     {"LX6", 6.5f},        {"MRT5", 5.6f},        {"UF 1000", 5.8f},
    {"RA", 7.6f},      {"FX50", 8.4f},      {"FORMULA XR", 7.6f}, {"XF GTR", 6.6f},      {"UF GTR", 5.8f},
    {"FORMULA V8", 8.4f}, {"FXO GTR", 8.35f}, {"XR GTR", 8.35f},  {"FZ50 GTR", 8.35f},
};

}  // namespace

float ModelLength(const std::string& model) {
    const std::string longName = CarLongName(model);
    for (const ModelLengthRow& row : kModelLengths)
        if (model == row.name || longName == row.name) return row.length;
    return 8.4f;
}

// Cars are stored by their index, so every index must be below the number of scenario cars.
// Without a matching own car, the base stays at the origin with course 0 and speed 0.
Drive::Drive(const Scenario& scenario) : scenario_(scenario) {
    cars_.resize(scenario.cars.size());
    const ScenarioCar* own = nullptr;
    for (const ScenarioCar& c : scenario.cars)
        if (c.index == scenario.own) own = &c;
    CarNow base;
    if (own) {
        base.x = own->x;
        base.y = own->y;
        base.course = base.heading = own->hasHeading ? own->heading : 0;
        base.speed = own->hasSpeed ? own->speed : 0;
    }
    double fx, fy, lx, ly;
    Frame(base.course, &fx, &fy, &lx, &ly);
    for (const ScenarioCar& c : scenario.cars) {
        CarNow& car = cars_[static_cast<size_t>(c.index)];
        if (&c == own) {
            car = base;
            continue;
        }
        // Relative cars take c.x metres forward and c.y metres left of the own car. With the own
        // car at (0,0) on course 0, relative (5,-2) gives (2,5), 5 m ahead and 2 m to the right.
        if (c.relative) {
            car.x = base.x + c.x * fx + c.y * lx;
            car.y = base.y + c.x * fy + c.y * ly;
        } else {
            car.x = c.x;
            car.y = c.y;
        }
        // Cars without a heading or speed of their own take the own car's.
        car.course = car.heading = c.hasHeading ? c.heading : base.heading;
        car.speed = c.hasSpeed ? c.speed : base.speed;
    }
}

std::vector<const ScenarioEvent*> Drive::AdvanceTo(double t) {
    std::vector<const ScenarioEvent*> begun;
    // The first call always runs, even for t=0, so events at time 0 begin. Later calls that do not
    // move forward return nothing.
    if (!started_) started_ = true;
    else if (t <= now_) return begun;
    // nextEvent_ only moves forward, so events are expected in time order. Each car is integrated
    // up to the event's time first, so a ramp starts from the state at that moment.
    while (nextEvent_ < scenario_.events.size() && scenario_.events[nextEvent_].time <= t) {
        const ScenarioEvent& ev = scenario_.events[nextEvent_++];
        Integrate(ev.time);
        Begin(ev);
        begun.push_back(&ev);
    }
    Integrate(t);
    return begun;
}

void Drive::Integrate(double to) {
    while (now_ < to) {
        // From 0 to 0.012 the steps are 0.005, 0.005 and 0.002. A remainder below 1e-12 snaps now_
        // to `to`, so no near-zero steps are taken.
        const double dt = std::min(kStep, to - now_);
        if (dt <= 1e-12) {
            now_ = to;
            break;
        }
        Step(dt);
    }
}

void Drive::Step(double dt) {
    const double t0 = now_;
    const double t1 = now_ + dt;
    std::vector<double> v0(cars_.size()), v1(cars_.size()), lateral(cars_.size(), 0.0);
    std::vector<double> midCourse(cars_.size());
    for (size_t i = 0; i < cars_.size(); ++i) {
        v0[i] = v1[i] = cars_[i].speed;
        midCourse[i] = cars_[i].course;
    }
    // Cleared every step, so angVel is non-zero only while a spin runs past the end of the step.
    for (CarNow& c : cars_) c.angVel = 0;
    for (const Ramp& r : ramps_) {
        CarNow& c = cars_[static_cast<size_t>(r.car)];
        const size_t i = static_cast<size_t>(r.car);
        switch (r.kind) {
        case EventKind::Speed:
        case EventKind::Pit:
            // For a ramp from 100 to 50 km/h over 0..1 s, the step from 0.5 to 0.505 gives v0=75
            // and v1=74.75. The car moves at their mean.
            v0[i] = r.from + (r.to - r.from) * Progress(t0, r.t0, r.t1);
            v1[i] = r.from + (r.to - r.from) * Progress(t1, r.t0, r.t1);
            break;
        case EventKind::Lane:
            // Each step adds this step's share of the offset. Progress reaches 1 at the end, so
            // the shares sum to exactly `value`, and overlapping lane ramps add up.
            lateral[i] += r.value * (Progress(t1, r.t0, r.t1) - Progress(t0, r.t0, r.t1));
            break;
        case EventKind::Heading:
            // The mid-step course is used for moving. Course and heading themselves are left at
            // their end-of-step values.
            midCourse[i] = r.from + (r.to - r.from) * Progress(0.5 * (t0 + t1), r.t0, r.t1);
            c.course = r.from + (r.to - r.from) * Progress(t1, r.t0, r.t1);
            c.heading = r.fromHeading + (r.toHeading - r.fromHeading) * Progress(t1, r.t0, r.t1);
            break;
        case EventKind::Spin: {
            const double active = std::min(t1, r.t1) - std::max(t0, r.t0);
            // Only the body turns, at angVel times 360/16384 degrees a second during the part of
            // the step the spin covers. For example, 8192 for 1 s turns it 180 degrees while the
            // course stays.
            if (active > 0) c.heading += r.value * 360.0 / 16384.0 * active;
            if (t1 < r.t1 - 1e-9) c.angVel = static_cast<int>(r.value);
            break;
        }
        default:
            break;
        }
    }
    for (size_t i = 0; i < cars_.size(); ++i) {
        CarNow& c = cars_[i];
        // The course half way through the step: turns stay close to arcs.
        double fx, fy, lx, ly;
        Frame(midCourse[i], &fx, &fy, &lx, &ly);
        // km/h divided by 3.6 gives m/s. For example, 72 km/h over 0.005 s moves the car 0.1 m.
        const double metres = (v0[i] + v1[i]) * 0.5 / 3.6 * dt;
        c.x += metres * fx + lateral[i] * lx;
        c.y += metres * fy + lateral[i] * ly;
        c.speed = v1[i];
    }
    now_ = t1;
    // Ramps that are over leave their final values behind.
    ramps_.erase(std::remove_if(ramps_.begin(), ramps_.end(), [&](const Ramp& r) { return r.t1 <= now_ + 1e-9; }),
                 ramps_.end());
}

// Speed and Pit count as one kind, so either replaces the other's running ramp. Begin never
// cancels Lane ramps, so lane changes stack.
void Drive::Cancel(int car, EventKind kind) {
    ramps_.erase(std::remove_if(ramps_.begin(), ramps_.end(),
                                [&](const Ramp& r) {
                                    const bool speedLike = kind == EventKind::Speed || kind == EventKind::Pit;
                                    const bool rSpeedLike = r.kind == EventKind::Speed || r.kind == EventKind::Pit;
                                    return r.car == car && (r.kind == kind || (speedLike && rSpeedLike));
                                }),
                 ramps_.end());
}

void Drive::Begin(const ScenarioEvent& ev) {
    // Events for cars outside the table are ignored. A duration of 0 or less applies at once;
    // otherwise a ramp starts from the current values.
    if (ev.car < 0 || static_cast<size_t>(ev.car) >= cars_.size()) return;
    CarNow& c = cars_[static_cast<size_t>(ev.car)];
    const double t0 = ev.time;
    const double t1 = ev.time + ev.duration;
    switch (ev.kind) {
    case EventKind::Lane: {
        if (ev.duration <= 0) {
            double fx, fy, lx, ly;
            Frame(c.course, &fx, &fy, &lx, &ly);
            c.x += ev.value * lx;
            c.y += ev.value * ly;
        } else {
            ramps_.push_back({ev.car, ev.kind, t0, t1, 0, 1, 0, 0, ev.value});
        }
        break;
    }
    case EventKind::Speed:
    case EventKind::Pit:
        Cancel(ev.car, ev.kind);
        if (ev.duration <= 0) c.speed = ev.value;
        else ramps_.push_back({ev.car, ev.kind, t0, t1, c.speed, ev.value, 0, 0, 0});
        break;
    case EventKind::Heading: {
        Cancel(ev.car, ev.kind);
        // AngleDiff takes the short way: from course 350 to 10 the target is 370, a 20-degree
        // turn. Course and heading may therefore leave 0..360.
        const double course = c.course + AngleDiff(ev.value, c.course);
        const double heading = c.heading + AngleDiff(ev.value, c.heading);
        if (ev.duration <= 0) {
            c.course = course;
            c.heading = heading;
        } else {
            ramps_.push_back({ev.car, ev.kind, t0, t1, c.course, course, c.heading, heading, 0});
        }
        break;
    }
    case EventKind::Spin:
        Cancel(ev.car, ev.kind);
        // A spin without duration only stops a running spin.
        if (ev.duration > 0) ramps_.push_back({ev.car, ev.kind, t0, t1, 0, 0, 0, 0, ev.value});
        break;
    case EventKind::Place: {
        // The own car has already been integrated to this event's time, so relative places use its
        // current position and course.
        if (ev.relative) {
            const CarNow& own = cars_[static_cast<size_t>(scenario_.own)];
            double fx, fy, lx, ly;
            Frame(own.course, &fx, &fy, &lx, &ly);
            const double ox = own.x, oy = own.y;
            c.x = ox + ev.x * fx + ev.y * lx;
            c.y = oy + ev.x * fy + ev.y * ly;
        } else {
            c.x = ev.x;
            c.y = ev.y;
        }
        if (ev.hasSpeed) {
            // Cancelling Speed also removes a Pit ramp, because Cancel treats the two as one kind.
            Cancel(ev.car, EventKind::Speed);
            c.speed = ev.speed;
        }
        if (ev.hasHeading) {
            // Heading and spin ramps are dropped so they do not overwrite the new heading in the
            // next step.
            Cancel(ev.car, EventKind::Heading);
            Cancel(ev.car, EventKind::Spin);
            c.course = c.heading = ev.heading;
        }
        break;
    }
    default:
        break;
    }
}

std::vector<CarRecord> Drive::Records() const {
    std::vector<CarRecord> out(cars_.size());
    for (size_t i = 0; i < cars_.size(); ++i) {
        const CarNow& c = cars_[i];
        out[i].x = Coordinate(c.x);
        out[i].y = Coordinate(c.y);
        out[i].speed = static_cast<uint16_t>(SpeedUnits(c.speed));
        out[i].direction = static_cast<uint16_t>(AngleUnits(c.course));
        out[i].heading = static_cast<uint16_t>(AngleUnits(c.heading));
        // angVel is clamped to the int16 range before narrowing.
        out[i].angVel = static_cast<int16_t>(std::max(-32768, std::min(32767, c.angVel)));
    }
    return out;
}

std::string CarLabel(const Scenario& scenario, int car) {
    if (car == scenario.own) return "own car";
    return "car " + std::to_string(car);
}

std::string DescribeEvent(const Scenario& scenario, const ScenarioEvent& ev, int insim) {
    const std::string who = CarLabel(scenario, ev.car);
    const std::string over = ev.duration > 0 ? " over " + Num(ev.duration) + " s" : "";
    switch (ev.kind) {
    case EventKind::Lane:
        // Positive lane values are to the left.
        return who + " moves " + Num(std::fabs(ev.value)) + " m to the " + (ev.value >= 0 ? "left" : "right") + over;
    case EventKind::Speed:
        return who + (ev.brake ? " brakes to " : " changes speed to ") + Num(ev.value) + " km/h" + over;
    case EventKind::Heading:
        return who + " turns to heading " + Num(ev.value) + over;
    case EventKind::Spin:
        return who + " spins (angVel " + Num(ev.value) + ") for " + Num(ev.duration) + " s";
    case EventKind::Pit:
        return who + " enters the pit lane, slowing to " + Num(ev.value) + " km/h" + over;
    case EventKind::Place: {
        std::string s = who + " is put ";
        if (ev.relative) {
            s += Num(std::fabs(ev.x)) + " m " + (ev.x >= 0 ? "ahead of" : "behind") + " and " + Num(std::fabs(ev.y)) +
                 " m " + (ev.y >= 0 ? "left of" : "right of") + " the own car";
        } else {
            s += "at (" + Num(ev.x) + ", " + Num(ev.y) + ")";
        }
        if (ev.hasSpeed) s += ", " + Num(ev.speed) + " km/h";
        if (ev.hasHeading) s += ", heading " + Num(ev.heading);
        return s;
    }
    case EventKind::Restart:
        return "race restart (RST): Flankguard should reconnect";
    case EventKind::Packet:
        // With a non-zero protocol the event is described as a TINY_NONE that must be answered,
        // not a packet to acknowledge.
        if (insim != 0)
            return "sends TINY_NONE in place of " + ev.packetId + " (no acknowledgements in InSim " +
                   std::to_string(insim) + "), which Flankguard must answer";
        return "sends " + ev.packetId + ", which Flankguard must acknowledge";
    case EventKind::Join:
        return who + " joins the race (NPL)";
    case EventKind::Leave:
        return who + " leaves the race (PLL)";
    case EventKind::Pits:
        return who + " goes to the pit settings screen (PLP): its positions stop";
    case EventKind::PitExit:
        return who + " leaves the pits (NPL): its positions come again";
    case EventKind::DropMci:
        return "MCI packet " + Num(ev.value) + " of this set is lost";
    case EventKind::Drop:
        return "the next " + ev.packetId + (ev.car >= 0 ? " of " + who : "") + " that the game sends is lost";
    case EventKind::View:
        return "the game views " + who + " from now on (STA)";
    }
    return "?";
}

Observer::Observer(const Scenario& scenario) : scenario_(scenario) {
    // Both side tables start as kNone. length_ gets one entry per scenario car, from its model.
    side_.assign(scenario.cars.size(), kNone);
    quiet_.assign(scenario.cars.size(), kNone);
    for (const ScenarioCar& c : scenario.cars) length_.push_back(ModelLength(c.model));
}

std::vector<std::string> Observer::Update(const std::vector<CarNow>& cars, const std::vector<bool>& present) {
    std::vector<std::string> lines;
    const size_t own = static_cast<size_t>(scenario_.own);
    if (own >= cars.size()) return lines;
    // Every car 400 ms ahead along its course, as Flankguard predicts.
    auto predicted = [&](const CarNow& c, double* x, double* y) {
        double fx, fy, lx, ly;
        Frame(c.course, &fx, &fy, &lx, &ly);
        *x = c.x + c.speed / 3.6 * 0.4 * fx;
        *y = c.y + c.speed / 3.6 * 0.4 * fy;
    };
    const CarNow& me = cars[own];
    int reason = 0;
    // Slowness counts only while nothing was alongside in the last set, so a car already alongside
    // keeps being spotted below 25 km/h. An angVel above 2500 is about 55 degrees a second.
    if (me.speed < 25 && !anyAlongside_) reason = 1;
    else if (me.angVel > 2500 || me.angVel < -2500) reason = 2;
    // A line is written only when the reason changes. The old reason decides which "spots again"
    // line fits.
    if (reason != offReason_) {
        char buf[160];
        if (reason == 1)
            snprintf(buf, sizeof buf, "own car at %.0f km/h, below 25 km/h: Flankguard does not spot", me.speed);
        else if (reason == 2)
            snprintf(buf, sizeof buf, "own car spinning (angVel %d): Flankguard ignores the field and forgets its sides",
                     me.angVel);
        else if (offReason_ == 1)
            snprintf(buf, sizeof buf, "own car at %.0f km/h: Flankguard spots again", me.speed);
        else
            snprintf(buf, sizeof buf, "own car no longer spinning: Flankguard spots again");
        lines.push_back(buf);
        offReason_ = reason;
    }
    // While spinning, every side is forgotten and no per-car lines are written.
    if (reason == 2) {
        side_.assign(side_.size(), kNone);
        quiet_.assign(quiet_.size(), kNone);
        anyAlongside_ = false;
        return lines;
    }
    double ox, oy;
    predicted(me, &ox, &oy);
    double fx, fy, lx, ly;
    // Along and lateral distances are measured in the body's heading frame, while predictions
    // follow the course.
    Frame(me.heading, &fx, &fy, &lx, &ly);
    bool any = false;
    for (size_t i = 0; i < cars.size() && i < side_.size(); ++i) {
        if (i == own) continue;
        const CarNow& c = cars[i];
        // A car that sends no positions leaves both tables. It gets a line only if it had a
        // spotted side and the own car is not slow.
        if (i < present.size() && !present[i]) {
            if (side_[i] != kNone && reason != 1)
                lines.push_back(CarLabel(scenario_, static_cast<int>(i)) +
                                " is no longer alongside: it sends no positions");
            side_[i] = quiet_[i] = kNone;
            continue;
        }
        double cx, cy;
        predicted(c, &cx, &cy);
        const double along = (cx - ox) * fx + (cy - oy) * fy;      // + ahead
        const double lateral = (cx - ox) * lx + (cy - oy) * ly;    // + left
        // For two 8.4 m cars the limit is 4.2 m: a car counts as alongside only while its
        // predicted lead or lag is under that.
        const double limit = (length_[own] + length_[i]) * 0.25;
        std::string why;
        Side side = kNone;
        // The tests run in order, and the first that fails gives the reason used for "no longer
        // alongside". With along 3 m and lateral 2 m left, none fails and the car is on the left.
        if (std::fabs(AngleDiff(me.heading, c.heading)) > 30) why = "its heading differs by more than 30 degrees";
        else if (std::fabs(me.speed - c.speed) > 75) why = "its speed differs by more than 75 km/h";
        else if (along >= limit) why = "clear ahead";
        else if (along <= -limit) why = "clear behind";
        else if (std::fabs(lateral) >= 23) why = "more than 23 m to the side";
        else if (std::fabs(lateral) <= 1.3) why = "straight ahead or behind, within 1.3 m of the centre line";
        else side = lateral > 0 ? kLeft : kRight;
        const std::string who = CarLabel(scenario_, static_cast<int>(i));
        if (reason == 1) {
            // Too slow to spot: say where the car is all the same.
            if (side == quiet_[i]) continue;
            if (side == kNone) lines.push_back(who + " is no longer beside the own car");
            else lines.push_back(who + " is beside the own car on the " + (side == kLeft ? "left" : "right") +
                                 ", not spotted");
            quiet_[i] = side;
            continue;
        }
        // `any` decides whether the next set may count as too slow.
        any = any || side != kNone;
        if (side == side_[i]) continue;
        if (side == kLeft && side_[i] == kNone) lines.push_back(who + " draws alongside on the left");
        else if (side == kRight && side_[i] == kNone) lines.push_back(who + " draws alongside on the right");
        else if (side == kLeft) lines.push_back(who + " crosses over to the left");
        else if (side == kRight) lines.push_back(who + " crosses over to the right");
        else lines.push_back(who + " is no longer alongside: " + why);
        side_[i] = side;
    }
    // After a slow set the spotted sides are cleared, so cars draw alongside afresh once spotting
    // resumes. After a spotting set the quiet positions are cleared.
    if (reason == 1) side_.assign(side_.size(), kNone);
    else quiet_.assign(quiet_.size(), kNone);
    anyAlongside_ = any;
    return lines;
}

}  // namespace sim
