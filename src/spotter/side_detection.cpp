// Side detection: the own frame and the per-car tests. Arithmetic is in
// double with the float roundings the results depend on at the limits:
// own speed, the four unit-vector factors, the along and lateral offsets,
// and the other car's x in metres.
#include "spotter/side_detection.h"

#include <cmath>

#include "config/settings.h"
#include "spotter/prediction.h"
#include "spotter/trig.h"

namespace {

// The factor pi/180, used to turn the heading in degrees into radians for PortableSin and
// PortableCos.
const double kDegToRad = 0.0174532925;

// Coordinates count 65536 units per metre, so 131072 gives 2.0 m.
double Metres(int32_t coord) {
    return static_cast<double>(coord) / 65536.0;
}

}  // namespace

// 0.0030517578125 is 100/32768, so a raw 32768 is 100 m/s, about 360 km/h after the float 3.6.
double SpeedKmh(uint16_t raw) {
    return static_cast<double>(raw) * 0.0030517578125 * static_cast<double>(3.6f);
}

float ModelLength(int32_t model) {
    // Negative rows and every row from kCarModelRows-1 up read row 0 instead, so the table's last
    // row is never read here.
    if (model < 0 || model >= kCarModelRows - 1) model = 0;
    return CarModelTable[model].length;
}

OwnFrame MakeOwnFrame(const PlayerSlot& own) {
    OwnFrame f;
    f.x = Metres(own.car.x);
    f.y = Metres(own.car.y);
    f.angle = AngleDegrees(own.car.heading);
    const double theta = f.angle * kDegToRad;
    f.s1 = static_cast<float>(PortableSin(theta));
    f.c1 = static_cast<float>(PortableCos(theta));
    // The right-hand vector from its own angle, not derived from s1 and c1.
    const double theta2 = (f.angle + 90.0) * kDegToRad;
    f.s2 = static_cast<float>(PortableSin(theta2));
    f.c2 = static_cast<float>(PortableCos(theta2));
    f.speedKmh = static_cast<float>(SpeedKmh(own.car.speed));
    f.length = ModelLength(own.model);
    return f;
}

RelativeOffsets RelativePosition(const OwnFrame& own, const PlayerSlot& other) {
    // Only the other car's x is rounded through float before the difference; y stays double.
    const double otherX = static_cast<double>(static_cast<float>(Metres(other.car.x)));
    const double dx = own.x - otherX;
    const double dy = own.y - Metres(other.car.y);
    RelativeOffsets r;
    // Projects own-minus-other onto the forward vector, so a car behind the own car gives a
    // positive along.
    r.along = static_cast<float>(static_cast<double>(own.s1) * dx + static_cast<double>(own.c1) * dy);
    r.lateral = static_cast<float>(static_cast<double>(own.s2) * dx + static_cast<double>(own.c2) * dy);
    return r;
}

Verdict ClassifyCar(const OwnFrame& own, const PlayerSlot& other) {
    const RelativeOffsets offsets = RelativePosition(own, other);
    const double a = offsets.along;
    const double b = offsets.lateral;

    // Headings either side of 0/360 are brought together, for this car only.
    double ownAngle = own.angle;
    double otherAngle = AngleDegrees(other.car.heading);
    // Own 10 and other 350 become 10 and -10: a gap of 20 degrees, not 340.
    if (ownAngle < 90.0 && otherAngle > 270.0) otherAngle -= 360.0;
    if (otherAngle < 90.0 && ownAngle > 270.0) ownAngle -= 360.0;
    const int64_t angleDiff = TruncLow32(ownAngle - otherAngle);
    const int64_t angleGap = angleDiff < 0 ? -angleDiff : angleDiff;
    // A gap exactly at maxAngleDiff still passes.
    if (angleGap > Settings.maxAngleDiff) return kFailHeading;

    // Positive when the own car is faster; each direction has its own limit.
    const double speedDiff = static_cast<double>(own.speedKmh) - SpeedKmh(other.car.speed);
    if (speedDiff > static_cast<double>(Settings.maxSpeedDiffSlower)) return kFailSpeed;
    if (speedDiff < -static_cast<double>(Settings.maxSpeedDiffFaster)) return kFailSpeed;

    // A quarter of the two lengths summed: 4.0 m and 4.4 m give 2.1 m, and along must lie strictly
    // inside ±2.1.
    const double limit =
        (static_cast<double>(own.length) + static_cast<double>(ModelLength(other.model))) * 0.5 * 0.5;
    if (!(-limit < a && a < limit)) return kFailOverlap;

    const double window = static_cast<double>(Settings.maxXDistance);
    if (!(-window < b && b < window)) return kFailLateral;

    const double inner = static_cast<double>(1.3f);
    // A lateral of 1.0 m fails here, since |lateral| must exceed 1.3 m.
    if (!(b > inner || b < -inner)) return kFailInner;

    // The sign of lateral picks the side: negative is right, positive left.
    return b < 0.0 ? kAlongsideRight : kAlongsideLeft;
}

const char* VerdictName(Verdict v) {
    switch (v) {
        case kAlongsideLeft: return "left";
        case kAlongsideRight: return "right";
        case kFailHeading: return "heading";
        case kFailSpeed: return "speed";
        case kFailOverlap: return "overlap";
        case kFailLateral: return "lateral";
        case kFailInner: return "inner";
    }
    // Reached only by values outside the enum.
    return "?";
}
