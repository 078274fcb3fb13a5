#pragma once

// Four float lanes for the long sums of the feature chain. The sums run lane-wise and are
// combined at the end: short dependency chains, and vector code without reassociation flags
// (the compiler will not vectorise scalar square roots, which may set errno, on its own).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE__)
#include <xmmintrin.h>
#elif defined(__aarch64__)
#include <arm_neon.h>
#endif

namespace feature_chain {

typedef float Float4 __attribute__((vector_size(16)));
typedef std::int32_t Int4 __attribute__((vector_size(16)));

inline Float4 load4(const float *p)
{
    Float4 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store4(float *p, Float4 v)
{
    std::memcpy(p, &v, sizeof v);
}

inline Float4 splat4(float x)
{
    return Float4{x, x, x, x};
}

inline float sum4(Float4 v)
{
    return (v[0] + v[1]) + (v[2] + v[3]);
}

// Lane-wise mask ? a : b.
inline Float4 select4(Int4 mask, Float4 a, Float4 b)
{
    Int4 ai, bi;
    std::memcpy(&ai, &a, sizeof a);
    std::memcpy(&bi, &b, sizeof b);
    const Int4 picked = (ai & mask) | (bi & ~mask);
    Float4 out;
    std::memcpy(&out, &picked, sizeof out);
    return out;
}

inline Float4 abs4(Float4 v)
{
    Int4 bits;
    std::memcpy(&bits, &v, sizeof v);
    bits &= 0x7fffffff;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

inline Float4 sqrt4(Float4 v)
{
#if defined(__SSE__)
    return _mm_sqrt_ps(v);
#elif defined(__aarch64__)
    return Float4(vsqrtq_f32(float32x4_t(v)));
#else
    for (int l = 0; l < 4; ++l)
        v[l] = std::sqrt(v[l]);
    return v;
#endif
}

// Float sum of n values, lane-wise.
inline float laneSum(const float *x, std::size_t n)
{
    Float4 lanes = splat4(0.0f);
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4)
        lanes += load4(x + i);
    float sum = sum4(lanes);
    for (; i < n; ++i)
        sum += x[i];
    return sum;
}

} // namespace feature_chain
