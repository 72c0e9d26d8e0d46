/*
 * Converts packed sRGB byte triples to and from linear light, XYZ, CIELAB, Oklab, Oklch and
 * CAM16-UCS. Forward paths start from decode_channel. Every reverse path ends in encode_linear,
 * directly or through xyz_to_srgb or oklab_to_srgb, so out-of-gamut results are clipped there
 * channel by channel. The CAM16 viewing-condition values are computed once by cam16() and shared
 * by the forward and reverse CAM16 functions and by the distance.
 */
#include "color/colorspace.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qb::color {
namespace {

constexpr double kDegPerRad = 57.29577951308232;
constexpr double kRadPerDeg = 0.017453292519943295;

// The D65 white of the XYZ clamps and of CIELAB.
constexpr double kWhiteX = 0.95047;
constexpr double kWhiteZ = 1.08883;

double clamp(double v, double lo, double hi) {
    // Written with comparisons so that a NaN passes through unchanged.
    if (v < lo) return lo;
    if (v > hi) return hi;
    return v;
}

// The linear-sRGB to XYZ (D65) matrix, left unclamped so srgb_to_lab sees raw values; srgb_to_xyz
// applies the white-box clamps itself.
Vec3 linear_to_xyz_unclamped(const Vec3& c) {
    const double r = c[0], g = c[1], b = c[2];
    return {0.4124564 * r + 0.3575761 * g + 0.1804375 * b,
            0.2126729 * r + 0.7151522 * g + 0.072175 * b,
            0.0193339 * r + 0.119192 * g + 0.9503041 * b};
}

// Hue angle in degrees reduced into [0, 360); a result of 360 from rounding
// becomes 0.
double reduce_hue(double deg) {
    // Example: -30 gives -30 + 360 = 330; a tiny negative such as -1e-20 gives -1e-20 + 360, which
    // rounds to 360 and is reset to 0.
    double h = deg - 360.0 * std::floor(deg / 360.0);
    if (h >= 360.0) h = 0.0;
    return h;
}

// ---- CAM16 under the fixed viewing conditions ----

constexpr double kLA = 40.0;   // adapting luminance, cd/m^2
constexpr double kN = 0.2;     // background relative luminance Y_b / Y_w
constexpr double kF = 1.0;     // average surround
constexpr double kC = 0.69;
constexpr double kNc = 1.0;
constexpr double kChromaScale = 3846.153846153846;  // 50000 / 13

// The CAT16 matrix from XYZ (Y scaled to 100) to cone responses; kM16Inv undoes it in
// cam16ucs_to_srgb.
constexpr double kM16[3][3] = {
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
};
constexpr double kM16Inv[3][3] = {
    {1.862067855087233, -1.011254630531685, 0.1491867754444518},
    {0.3875265432361372, 0.6214474419314753, -0.008973985167612518},
    {-0.01584149884933386, -0.03412293802851557, 1.04996443687785},
};

Vec3 m16(const double m[3][3], const Vec3& v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Viewing-condition values shared by both CAM16 directions; d holds per-channel gains applied to
// cone responses before compress.
struct Cam16 {
    double fl, nbb, ncb, z, aw, chroma_factor, fl_quarter;
    Vec3 d;  // D_R, D_G, D_B

    // Odd in x, so negative responses keep their sign; compress(0) is 0 and the magnitude
    // approaches 400 as |x| grows.
    double compress(double x) const {
        const double t = std::pow(fl * std::fabs(x) / 100.0, 0.42);
        const double s = x < 0 ? -1.0 : (x > 0 ? 1.0 : 0.0);
        return s * 400.0 * t / (t + 27.13);
    }
    // Inverse of compress for |xa| below 400; at 400 the division gives infinity and beyond it the
    // power of a negative base gives NaN.
    double expand(double xa) const {
        const double s = xa < 0 ? -1.0 : (xa > 0 ? 1.0 : 0.0);
        const double a = std::fabs(xa);
        return s * (100.0 / fl) * std::pow(27.13 * a / (400.0 - a), 1.0 / 0.42);
    }
    double achromatic(double ra, double ga, double ba) const { return (2.0 * ra + ga + 0.05 * ba) * nbb; }
};

// The white's cone responses rgb_w come from the D65 white at Y = 100; each d[i] pulls rgb_w[i] *
// d[i] toward 100 by the degree of adaptation.
Cam16 make_cam16() {
    Cam16 v{};
    const double k = 1.0 / (5.0 * kLA + 1.0);
    const double k4 = k * k * k * k;
    v.fl = k4 * kLA + 0.1 * (1.0 - k4) * (1.0 - k4) * std::pow(5.0 * kLA, 1.0 / 3.0);
    v.nbb = v.ncb = 0.725 * std::pow(kN, -0.2);
    v.z = 1.48 + std::sqrt(kN);
    // With kF = 1 and kLA = 40 this is 1 - exp(-82/92)/3.6, about 0.886; the clamp only bounds the
    // formula.
    const double d = clamp(kF * (1.0 - (1.0 / 3.6) * std::exp((-kLA - 42.0) / 92.0)), 0.0, 1.0);
    const Vec3 rgb_w = m16(kM16, {95.047, 100.0, 108.883});
    for (int i = 0; i < 3; ++i) v.d[i] = d * 100.0 / rgb_w[i] + 1.0 - d;
    v.aw = v.achromatic(v.compress(rgb_w[0] * v.d[0]), v.compress(rgb_w[1] * v.d[1]),
                        v.compress(rgb_w[2] * v.d[2]));
    v.chroma_factor = std::pow(1.64 - std::pow(0.29, kN), 0.73);
    v.fl_quarter = std::pow(v.fl, 0.25);
    return v;
}

// A function-local static is initialised once, thread-safely, on the first CAM16 call.
const Cam16& cam16() {
    static const Cam16 v = make_cam16();
    return v;
}

}  // namespace

// sRGB decoding in two pieces: linear below the threshold, a 2.4 power above. Byte 0 gives 0; byte
// 255 lands at 1 up to rounding, which srgb_to_linear clamps.
double decode_channel(uint8_t byte) {
    const double c = byte / 255.0;
    if (c <= 0.04045) return c * 0.07739938080495357;
    return std::pow(std::fma(c, 0.9478672985781991, 0.05213270142180095), 2.4);
}

// Negative input takes the linear branch and stays negative; values above 1 encode above 1; NaN
// fails the comparison and stays NaN. quantise then settles all three.
double encode_channel(double l) {
    if (l <= 0.0031308) return 12.92 * l;
    return 1.055 * std::pow(l, 0.4166666666666667) - 0.055;
}

// std::round rounds half away from zero: 0.5 scales to 127.5 and gives 128.
uint8_t quantise(double v) {
    const double r = std::round(clamp(v, 0.0, 1.0) * 255.0);
    if (!(r > 0)) return 0;  // also NaN
    if (r >= 255) return 255;
    return static_cast<uint8_t>(r);
}

uint32_t encode_linear(const Vec3& c) {
    return pack(quantise(encode_channel(c[0])), quantise(encode_channel(c[1])), quantise(encode_channel(c[2])));
}

Vec3 srgb_to_linear(uint32_t rgb) {
    // Decoded bytes already lie in [0, 1]; the clamp guards the last ulp.
    return {clamp(decode_channel(red(rgb)), 0.0, 1.0), clamp(decode_channel(green(rgb)), 0.0, 1.0),
            clamp(decode_channel(blue(rgb)), 0.0, 1.0)};
}

uint32_t linear_to_srgb(const Vec3& linear) { return encode_linear(linear); }

Vec3 srgb_to_xyz(uint32_t rgb) {
    const Vec3 xyz = linear_to_xyz_unclamped(
        {decode_channel(red(rgb)), decode_channel(green(rgb)), decode_channel(blue(rgb))});
    return {clamp(xyz[0], 0.0, kWhiteX), clamp(xyz[1], 0.0, 1.0), clamp(xyz[2], 0.0, kWhiteZ)};
}

// No clamping here: XYZ outside the sRGB gamut yields linear values outside [0, 1] that
// encode_linear clips.
uint32_t xyz_to_srgb(const Vec3& v) {
    const double x = v[0], y = v[1], z = v[2];
    return encode_linear({3.2404542 * x - 1.5371385 * y - 0.4985314 * z,
                          -0.969266 * x + 1.8760108 * y + 0.041556 * z,
                          0.0556434 * x - 0.2040259 * y + 1.0572252 * z});
}

// f is cube root above the threshold and a linear segment below; Y is already relative to a white
// of 1, so only X and Z are divided. a and b are clamped to [-128, 127].
Vec3 srgb_to_lab(uint32_t rgb) {
    const Vec3 xyz = linear_to_xyz_unclamped(
        {decode_channel(red(rgb)), decode_channel(green(rgb)), decode_channel(blue(rgb))});
    auto f = [](double t) {
        return t > 0.008856451679035631 ? std::cbrt(t) : 7.787037037037037 * t + 0.13793103448275862;
    };
    const double fx = f(xyz[0] / kWhiteX), fy = f(xyz[1]), fz = f(xyz[2] / kWhiteZ);
    return {clamp(116.0 * fy - 16.0, 0.0, 100.0), clamp(500.0 * (fx - fy), -128.0, 127.0),
            clamp(200.0 * (fy - fz), -128.0, 127.0)};
}

// g inverts f piece by piece; Lab input is not clamped, so out-of-range values clip only at the
// byte stage.
uint32_t lab_to_srgb(const Vec3& lab) {
    const double fy = (lab[0] + 16.0) * 0.008620689655172414;
    const double fx = fy + 0.002 * lab[1];
    const double fz = fy - 0.005 * lab[2];
    auto g = [](double t) {
        return t > 0.20689655172413793 ? t * t * t : (t - 0.13793103448275862) * 0.12841854934601665;
    };
    return xyz_to_srgb({kWhiteX * g(fx), g(fy), kWhiteZ * g(fz)});
}

Vec3 srgb_to_oklab(uint32_t rgb) {
    const double r = decode_channel(red(rgb)), g = decode_channel(green(rgb)), b = decode_channel(blue(rgb));
    // std::cbrt accepts negatives, so no branch is needed for the cube roots.
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {clamp(0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s, 0.0, 1.0),
            1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s};
}

uint32_t oklab_to_srgb(const Vec3& lab) {
    const double L = lab[0], a = lab[1], b = lab[2];
    const double l_ = L + 0.3963377774 * a + 0.2158037573 * b;
    const double m_ = L - 0.1055613458 * a - 0.0638541728 * b;
    const double s_ = L - 0.0894841775 * a - 1.291485548 * b;
    const double l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
    return encode_linear({4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
                          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
                          -0.0041960863 * l - 0.7034186147 * m + 1.707614701 * s});
}

// atan2(-b, -a) + pi puts the angle in (0, 2pi]; e.g. a > 0 with b = +0 gives atan2(-0, -a) = -pi,
// hence hue 0.
Vec3 srgb_to_oklch(uint32_t rgb) {
    const Vec3 lab = srgb_to_oklab(rgb);
    double c = std::hypot(lab[1], lab[2]);
    // Turns a NaN chroma into 0.
    if (!(c > 0)) c = 0.0;
    const double h = reduce_hue((std::atan2(-lab[2], -lab[1]) + std::numbers::pi) * kDegPerRad);
    return {lab[0], c, h};
}

uint32_t oklch_to_srgb(const Vec3& lch) {
    double c = lch[1];
    // Negative or NaN chroma becomes 0; any hue in degrees works since only cos and sin of it are
    // used.
    if (!(c >= 0)) c = 0.0;
    const double h = lch[2] * kRadPerDeg;
    return oklab_to_srgb({lch[0], c * std::cos(h), c * std::sin(h)});
}

Vec3 srgb_to_cam16ucs(uint32_t rgb) {
    const Cam16& v = cam16();
    Vec3 xyz = srgb_to_xyz(rgb);
    for (double& c : xyz) c *= 100.0;
    const Vec3 cat = m16(kM16, xyz);
    const double ra = v.compress(cat[0] * v.d[0]);
    const double ga = v.compress(cat[1] * v.d[1]);
    const double ba = v.compress(cat[2] * v.d[2]);

    // Opponent components a (red-green) and b (yellow-blue) from the compressed responses; their
    // angle is the hue.
    const double a = ra - 12.0 * ga / 11.0 + ba / 11.0;
    const double b = (ra + ga - 2.0 * ba) / 9.0;
    const double h = std::atan2(b, a);
    const double et = (std::cos(h + 2.0) + 3.8) / 4.0;

    const double A = v.achromatic(ra, ga, ba);
    // Lightness J compares the achromatic response A with the white's aw, so the D65 white gives J
    // = 100.
    const double J = 100.0 * std::pow(A / v.aw, kC * v.z);

    const double t = std::pow(kChromaScale * kNc * v.ncb * et * std::sqrt(a * a + b * b) /
                                  (ra + ga + 1.05 * ba + 0.305),
                              0.9);
    const double C = t * std::sqrt(J / 100.0) * v.chroma_factor;
    const double M = C * v.fl_quarter;

    // UCS compression J' = 1.7J / (1 + 0.007J); M' = ln(1 + 0.0228M) / 0.0228.
    const double jp = clamp(1.7 * J / (1.0 + 0.007 * J), 0.0, 100.0);
    double mp = std::log(1.0 + 0.0228 * M) / 0.0228;
    // M = 0 gives 0 here already; this also turns NaN into 0.
    if (!(mp > 0)) mp = 0.0;
    return {jp, mp, reduce_hue(h * kDegPerRad)};
}

uint32_t cam16ucs_to_srgb(const Vec3& jmh) {
    const Cam16& v = cam16();
    // Moves the hue into (-180, 180]: 350 gives ceil(530/360 - 1) = 1, hence -10; 180 gives
    // ceil(0) = 0 and stays 180.
    const double hdeg = jmh[2] - 360.0 * std::ceil((jmh[2] + 180.0) / 360.0 - 1.0);
    const double h = hdeg * kRadPerDeg;

    // Inverts J' = 1.7J / (1 + 0.007J) by J = J' / (1.7 - 0.007J').
    double J = jmh[0] / (1.7 - 0.007 * jmh[0]);
    if (!(J >= 0)) J = 0.0;
    double M = (std::exp(0.0228 * jmh[1]) - 1.0) / 0.0228;
    if (!(M >= 0)) M = 0.0;
    // Black is returned directly because J = 0 would divide by sqrt(J / 100) = 0 below.
    if (J == 0) return pack(0, 0, 0);

    const double C = M / v.fl_quarter;
    const double t = std::pow(C / (std::sqrt(J / 100.0) * v.chroma_factor), 1.0 / 0.9);
    const double A = v.aw * std::pow(J / 100.0, 1.0 / (kC * v.z));
    const double p2 = A / v.nbb;
    const double et = (std::cos(h + 2.0) + 3.8) / 4.0;

    const double cos_h = std::cos(h), sin_h = std::sin(h);
    // gamma is the opponent magnitude solved from t, the achromatic term p2 and the hue, so that a
    // and b satisfy the forward chroma equation.
    const double gamma = 23.0 * (p2 + 0.305) * t /
                         (23.0 * kChromaScale * kNc * v.ncb * et + 11.0 * t * cos_h + 108.0 * t * sin_h);
    const double a = gamma * cos_h;
    const double b = gamma * sin_h;

    // Solves the forward equations for a, b and A back to the three compressed responses.
    const double ra = (460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0;
    const double ga = (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0;
    const double ba = (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0;

    // Undoes compress and the d gains, returns to XYZ through kM16Inv, then scales Y back from 100
    // to 1.
    const Vec3 rgb = {v.expand(ra) / v.d[0], v.expand(ga) / v.d[1], v.expand(ba) / v.d[2]};
    Vec3 xyz = m16(kM16Inv, rgb);
    for (double& c : xyz) c /= 100.0;
    return xyz_to_srgb(xyz);
}

double cam16ucs_distance(const Vec3& p, const Vec3& q) {
    // M' and hue are turned into Cartesian a, b so that hues 359 and 1 count as close.
    const double a1 = p[1] * std::cos(p[2] * kRadPerDeg), b1 = p[1] * std::sin(p[2] * kRadPerDeg);
    const double a2 = q[1] * std::cos(q[2] * kRadPerDeg), b2 = q[1] * std::sin(q[2] * kRadPerDeg);
    const double da = a1 - a2, dj = p[0] - q[0], db = b1 - b2;
    return std::sqrt(da * da + dj * dj + db * db);
}

double cam16ucs_distance(uint32_t a, uint32_t b) {
    return cam16ucs_distance(srgb_to_cam16ucs(a), srgb_to_cam16ucs(b));
}

}  // namespace qb::color
