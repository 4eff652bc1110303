// The chain's constants, named once for the plain operations and every fast path.
#pragma once

#include <cstdint>

namespace mb2 {

// Reciprocals of 3! .. 21!, as literal values (the last is one ulp below 1/21!).
// Aligned for the x87 polynomial, which reads them straight from memory.
alignas(64) constexpr double kSineCoefficients[10] = {
    0.16666666666666666,  0.008333333333333333,   0.0001984126984126984, 2.7557319223985893e-6,
    2.505210838544172e-8, 1.6059043836821613e-10, 7.647163731819816e-13, 2.8114572543455206e-15,
    8.22063524662433e-18, 1.957294106339126e-20};
constexpr double kHalfPi = 1.5707963267948966;  // the double nearest pi/2: the polynomial's bound

// The slope weighting's factor k = (a·|d2| + 1) − b·|d3| + c·|Δd3|: its weights for
// the second difference (a), the third (b) and the third's change (c).
constexpr double kSlopeCurveWeight = 0.0618;
constexpr double kSlopeJerkWeight = 0.05982;
constexpr double kSlopeJerkChangeWeight = 0.0206;

// The block's coefficients from the parameters p and the rate's scale s (the rate
// over 44.1 kHz): band weights from p + 0.5, the tilt stepping a tenth of the
// difference between the top and bottom bands per band, the stage ratio
// r = s·0.0055 + 0.618 and the first stage's coefficient c0 = 0.92 / s + s·0.01.
constexpr double kParameterOffset = 0.5;
constexpr double kTiltStepPerBand = 0.1;
constexpr double kStageRatioPerScale = 0.0055;
constexpr double kStageRatioBase = 0.618;
constexpr double kFirstStageNumerator = 0.92;
constexpr double kFirstStagePerScale = 0.01;

// The output stage's clipper.
constexpr double kClipInputBound = 4.0;
constexpr double kClipThreshold = 0.9549925859;
constexpr double kFollowWeight = 0.2609148;
constexpr double kFollowOffset = 0.7058208;
constexpr double kReleaseWeight = 0.7390851;
constexpr double kReleaseOffset = 0.2491717;

// Noise, guard and dither.
constexpr std::uint32_t kMinimumSeed = 16386;
constexpr double kGuardThreshold = 1.18e-23;
constexpr double kGuardScale = 1.18e-17;
constexpr double kDitherCentre = 2147483647.0;
constexpr double kDitherScale = 3.553e-44;
constexpr long double kDitherScaleExtended = 3.553e-44L;  // the extended value nearest it
constexpr int kDitherExponentOffset = 62;
constexpr std::uint32_t kSeparationDistance = 0x40000000u;

}  // namespace mb2
