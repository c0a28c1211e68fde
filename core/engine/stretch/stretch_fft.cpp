/*
 * Computes complex and half-bin real Fourier transforms on split real and imaginary arrays. Each
 * transform first scatters its input through the place table, so that every residue class modulo
 * the odd factor fills its own run in bit-reversed order. The power-of-two passes then transform
 * each run in place, combine joins the runs, and the result is read out in natural order. The
 * inverses use the same passes by conjugating before and after. Twiddles and orders sit in Tables,
 * which transforms only read, while the working arrays are overwritten by each call.
 */
#include "core/engine/stretch/stretch_fft.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "core/engine/stretch/stretch_table_cache.h"

namespace vek::core::engine {
namespace {

constexpr double kTwoPi = 2.0 * std::numbers::pi;

// Four floats at a time; GCC lowers these to SSE on x86-64.
using V4 = float __attribute__((vector_size(16)));

// Copying through memcpy lets p have any float alignment. The passes need this, because they start
// at offsets into plain vectors that promise no 16-byte boundary.
inline V4 load(const float* p) {
  V4 v;
  __builtin_memcpy(&v, p, sizeof v);
  return v;
}
inline void store(float* p, V4 v) { __builtin_memcpy(p, &v, sizeof v); }

// Single-precision sincos of a double-precision angle, as every table uses.
std::complex<float> unitAt(double angle) {
  const auto a = static_cast<float>(angle);
  return {std::cos(a), std::sin(a)};
}

}  // namespace

// Takes the smallest power of two that is at least the target (128 or more), cuts it into eighths
// and rounds the target up to whole eighths. For 600 the power is 1024, an eighth is 128, and five
// eighths give 640.
std::size_t stretchFastSize(std::size_t target) {
  std::size_t p16 = 1;
  while (p16 < std::max<std::size_t>(target, 128)) p16 *= 2;
  const std::size_t p = p16 / 8;
  const std::size_t q = (target + p - 1) / p;
  // Seven eighths would bring in a factor of 7, which has no dedicated kernel in combine, so it
  // becomes the full power: 800 needs seven eighths of 1024 and returns 1024. The other counts
  // leave an odd factor of 1, 3 or 5.
  return q == 7 ? p16 : p * q;
}

struct StretchFft::Tables {
  std::vector<float> passTw;              // per radix-4 pass: w1, w2, w3 (re, im) x Q
  std::vector<float> outerRe, outerIm;    // (m - 1) x P: e^(-2 pi i j k / C)
  std::vector<float> rootRe, rootIm;      // m roots for the direct odd-point DFT
  std::vector<std::uint32_t> place;       // where input n is gathered
  std::vector<std::complex<float>> halfBin;  // e^(i((k + 1/2)(-2 pi / N) - pi / 2)), k <= N/4
  std::vector<std::complex<float>> realTw;   // e^(-2 pi i k / N), k < N/2

  Tables(std::size_t size, std::size_t P, std::size_t odd, int log2) {
    // e^(-2 pi i k / P), k < 3P/4, from which every pass takes its twiddles.
    const std::size_t tableSize = 3 * P / 4;
    // Three quarters of a turn is enough: the largest index read below is 3(Q - 1)P / (4Q), which
    // stays under 3P/4. For P = 1 the table is empty and no radix-4 pass reads it.
    std::vector<float> twRe(tableSize);
    std::vector<float> twIm(tableSize);
    for (std::size_t k = 0; k < tableSize; ++k) {
      const auto w = unitAt(static_cast<double>(k) * -kTwoPi / static_cast<double>(P));
      twRe[k] = w.real();
      twIm[k] = w.imag();
    }

    std::vector<std::uint32_t> bitReverse(P);
    for (std::size_t q = 0; q < P; ++q) {
      std::uint32_t r = 0;
      for (int b = 0; b < log2; ++b) {
        if ((q >> b) & 1U) r |= 1U << (log2 - 1 - b);
      }
      bitReverse[q] = r;
    }

    // Contiguous twiddles for each radix-4 pass, taken from the table: pass
    // with quarter size Q needs W_{4Q}^{r k} = table[r k P / (4Q)], r = 1..3.
    for (std::size_t Q = (log2 % 2 == 1) ? 2 : 1; 4 * Q <= P; Q *= 4) {
      // With P = 64 the passes have Q = 1, 4 and 16 and strides 16, 4 and 1. The blocks are
      // appended in the order the passes run, and powerOfTwoPasses walks them with one pointer, so
      // both loops must start at the same Q and grow alike.
      const std::size_t stride = P / (4 * Q);
      const std::size_t base = passTw.size();
      passTw.resize(base + 6 * Q);
      for (std::size_t r = 1; r <= 3; ++r) {
        float* dre = passTw.data() + base + (r - 1) * 2 * Q;
        float* dim = dre + Q;
        for (std::size_t k = 0; k < Q; ++k) {
          dre[k] = twRe[r * k * stride];
          dim[k] = twIm[r * k * stride];
        }
      }
    }

    if (odd > 1) {
      outerRe.resize((odd - 1) * P);
      outerIm.resize((odd - 1) * P);
      for (std::size_t j = 1; j < odd; ++j) {
        for (std::size_t k = 0; k < P; ++k) {
          // The two divisions together give -2 pi j k / C, the turn that sample offset j of a
          // residue class adds to bin k.
          const double angle = static_cast<double>(k) * -kTwoPi / static_cast<double>(P) *
                               static_cast<double>(j) / static_cast<double>(odd);
          const auto w = unitAt(angle);
          outerRe[(j - 1) * P + k] = w.real();
          outerIm[(j - 1) * P + k] = w.imag();
        }
      }
      rootRe.resize(odd);
      rootIm.resize(odd);
      for (std::size_t p = 0; p < odd; ++p) {
        const auto w = unitAt(static_cast<double>(p) * -kTwoPi / static_cast<double>(odd));
        rootRe[p] = w.real();
        rootIm[p] = w.imag();
      }
    }
    place.resize(size);
    for (std::size_t n = 0; n < size; ++n) {
      // The residue n % odd picks the sub-transform and n / odd is the sample's index inside it.
      // For size 12 (P = 4, odd = 3), n = 7 has residue 1 and index 2, whose two bits reverse to
      // 1, so it goes to 1 x 4 + 1 = 5.
      place[n] = static_cast<std::uint32_t>((n % odd) * P + bitReverse[n / odd]);
    }

    const std::size_t N = 2 * size;
    halfBin.resize(N / 4 + 1);
    for (std::size_t k = 0; k < halfBin.size(); ++k) {
      // The extra -pi/2 is a factor of -i. Unpacking yields i O_k rather than O_k, so one
      // multiplication by this value both removes the i and applies the half-bin twiddle.
      halfBin[k] = unitAt((static_cast<double>(k) + 0.5) * (-kTwoPi / static_cast<double>(N)) -
                          std::numbers::pi / 2.0);
    }
    realTw.resize(N / 2);
    for (std::size_t k = 0; k < realTw.size(); ++k) {
      realTw[k] = unitAt(static_cast<double>(k) * -kTwoPi / static_cast<double>(N));
    }
  }
};

StretchFft::StretchFft(std::size_t complexSize) : size_(complexSize) {
  // Zero is divisible by every power of two, so the search below would find no largest one.
  // Leaving here keeps tables_ null, which is why the transforms and outerTwiddleCount test for
  // it.
  if (size_ == 0) return;
  pow2_ = 1;
  while (size_ % (pow2_ * 2) == 0) pow2_ *= 2;
  odd_ = size_ / pow2_;
  log2_ = 0;
  while ((std::size_t{1} << log2_) < pow2_) ++log2_;
  // The size alone is a sufficient key, because P, the odd factor and log2 P all follow from it:
  // 640 gives 128, 5 and 7.
  tables_ = stretchTable<Tables>(size_, [&] { return Tables(size_, pow2_, odd_, log2_); });
  re_.assign(size_, 0.0F);
  im_.assign(size_, 0.0F);
  work_.assign(2 * odd_, 0.0F);
}

std::size_t StretchFft::outerTwiddleCount() const { return tables_ ? tables_->outerRe.size() : 0; }

// Transforms one run of P values in place, from bit-reversed to natural order. An odd log2 P is
// handled by a single radix-2 pass first, after which the remaining length is a power of four: P =
// 32 runs as 2 x 4 x 4. The re and im runs must not overlap, as __restrict promises.
void StretchFft::powerOfTwoPasses(float* __restrict re, float* __restrict im) const {
  const std::size_t P = pow2_;
  std::size_t Q = 1;
  if (log2_ % 2 == 1) {
    for (std::size_t s = 0; s < P; s += 2) {
      const float ar = re[s], ai = im[s], br = re[s + 1], bi = im[s + 1];
      re[s] = ar + br;
      im[s] = ai + bi;
      re[s + 1] = ar - br;
      im[s + 1] = ai - bi;
    }
    Q = 2;
  } else if (P >= 4) {
    // First radix-4 pass: every twiddle is 1.
    for (std::size_t s = 0; s < P; s += 4) {
      const float ar = re[s], ai = im[s];
      const float br = re[s + 1], bi = im[s + 1];  // residue 2
      const float cr = re[s + 2], ci = im[s + 2];  // residue 1
      const float dr = re[s + 3], di = im[s + 3];  // residue 3
      const float t0r = ar + br, t0i = ai + bi, t1r = ar - br, t1i = ai - bi;
      const float t2r = cr + dr, t2i = ci + di, t3r = cr - dr, t3i = ci - di;
      re[s] = t0r + t2r;
      im[s] = t0i + t2i;
      // This is t1 - i t3, and the fourth output is t1 + i t3. The multiplication by i is only a
      // swap of parts and one sign, so the pass needs no product here.
      re[s + 1] = t1r + t3i;
      im[s + 1] = t1i - t3r;
      re[s + 2] = t0r - t2r;
      im[s + 2] = t0i - t2i;
      re[s + 3] = t1r - t3i;
      im[s + 3] = t1i + t3r;
    }
    Q = 4;
  }
  // Bit-reversed input: the four quarters of each 4Q block hold the
  // transforms of the samples with residues 0, 2, 1 and 3 modulo 4.
  const float* tw = tables_->passTw.data();
  // Steps over the twiddles of a pass already done above. The table also holds the six values for
  // Q = 1, which the twiddle-free first pass did not read; after a radix-2 pass the table starts
  // at Q = 2 and nothing is skipped.
  for (std::size_t q0 = (log2_ % 2 == 1) ? 2 : 1; q0 < Q; q0 *= 4) tw += 6 * q0;
  for (; 4 * Q <= P; Q *= 4) {
    const float* w1r = tw;
    const float* w1i = tw + Q;
    const float* w2r = tw + 2 * Q;
    const float* w2i = tw + 3 * Q;
    const float* w3r = tw + 4 * Q;
    const float* w3i = tw + 5 * Q;
    tw += 6 * Q;
    // Only Q = 2, the first radix-4 pass after a radix-2 one, is too short for vectors of four.
    // Later quarters are multiples of four, so the vector loop needs no remainder.
    const std::size_t step = Q % 4 == 0 ? 4 : 1;
    for (std::size_t s = 0; s < P; s += 4 * Q) {
      float* r0 = re + s;
      float* i0 = im + s;
      float* r1 = r0 + Q;
      float* i1 = i0 + Q;
      float* r2 = r1 + Q;
      float* i2 = i1 + Q;
      float* r3 = r2 + Q;
      float* i3 = i2 + Q;
      if (step == 4) {
        for (std::size_t k = 0; k < Q; k += 4) {
          const V4 ar = load(r0 + k), ai = load(i0 + k);
          const V4 xr1 = load(r1 + k), xi1 = load(i1 + k);
          const V4 xr2 = load(r2 + k), xi2 = load(i2 + k);
          const V4 xr3 = load(r3 + k), xi3 = load(i3 + k);
          const V4 W2r = load(w2r + k), W2i = load(w2i + k);
          const V4 W1r = load(w1r + k), W1i = load(w1i + k);
          const V4 W3r = load(w3r + k), W3i = load(w3i + k);
          // The second quarter takes w2 and the third takes w1, because bit reversal leaves
          // residue 2 before residue 1. The scalar loop below keeps the same pairing.
          const V4 br = xr1 * W2r - xi1 * W2i, bi = xr1 * W2i + xi1 * W2r;
          const V4 cr = xr2 * W1r - xi2 * W1i, ci = xr2 * W1i + xi2 * W1r;
          const V4 dr = xr3 * W3r - xi3 * W3i, di = xr3 * W3i + xi3 * W3r;
          const V4 t0r = ar + br, t0i = ai + bi, t1r = ar - br, t1i = ai - bi;
          const V4 t2r = cr + dr, t2i = ci + di, t3r = cr - dr, t3i = ci - di;
          store(r0 + k, t0r + t2r);
          store(i0 + k, t0i + t2i);
          store(r1 + k, t1r + t3i);
          store(i1 + k, t1i - t3r);
          store(r2 + k, t0r - t2r);
          store(i2 + k, t0i - t2i);
          store(r3 + k, t1r - t3i);
          store(i3 + k, t1i + t3r);
        }
        continue;
      }
      for (std::size_t k = 0; k < Q; ++k) {
        const float ar = r0[k], ai = i0[k];
        const float br = r1[k] * w2r[k] - i1[k] * w2i[k];
        const float bi = r1[k] * w2i[k] + i1[k] * w2r[k];
        const float cr = r2[k] * w1r[k] - i2[k] * w1i[k];
        const float ci = r2[k] * w1i[k] + i2[k] * w1r[k];
        const float dr = r3[k] * w3r[k] - i3[k] * w3i[k];
        const float di = r3[k] * w3i[k] + i3[k] * w3r[k];
        const float t0r = ar + br, t0i = ai + bi, t1r = ar - br, t1i = ai - bi;
        const float t2r = cr + dr, t2i = ci + di, t3r = cr - dr, t3i = ci - di;
        r0[k] = t0r + t2r;
        i0[k] = t0i + t2i;
        r1[k] = t1r + t3i;
        i1[k] = t1i - t3r;
        r2[k] = t0r - t2r;
        i2[k] = t0i - t2i;
        r3[k] = t1r - t3i;
        i3[k] = t1i + t3r;
      }
    }
  }
}

// Outer twiddles on sub-transforms 1 .. m - 1, then the m-point DFT of every
// k: Z_(k + P q) = sum_j S_j(k) e^(-2 pi i j q / m), in place.
void StretchFft::combine() {
  const std::size_t P = pow2_;
  const std::size_t m = odd_;
  float* re = re_.data();
  float* im = im_.data();
  const float* owr = tables_->outerRe.data();
  const float* owi = tables_->outerIm.data();
  // Vector form of the 3-point kernel further down. It needs P to be a multiple of four; with P =
  // 1 or 2 the scalar kernel does the work. The two must compute the same thing.
  if (m == 3 && P % 4 == 0) {
    const V4 half = {0.5F, 0.5F, 0.5F, 0.5F};
    const V4 s3 = {0.8660254F, 0.8660254F, 0.8660254F, 0.8660254F};
    for (std::size_t k = 0; k < P; k += 4) {
      const V4 ar = load(re + k), ai = load(im + k);
      const V4 xr1 = load(re + P + k), xi1 = load(im + P + k);
      const V4 xr2 = load(re + 2 * P + k), xi2 = load(im + 2 * P + k);
      const V4 w1r = load(owr + k), w1i = load(owi + k);
      const V4 w2r = load(owr + P + k), w2i = load(owi + P + k);
      const V4 br = xr1 * w1r - xi1 * w1i, bi = xr1 * w1i + xi1 * w1r;
      const V4 cr = xr2 * w2r - xi2 * w2i, ci = xr2 * w2i + xi2 * w2r;
      const V4 sr = br + cr, si = bi + ci;
      const V4 dr = br - cr, di = bi - ci;
      const V4 mr = ar - half * sr, mi = ai - half * si;
      store(re + k, ar + sr);
      store(im + k, ai + si);
      store(re + P + k, mr + s3 * di);
      store(im + P + k, mi - s3 * dr);
      store(re + 2 * P + k, mr - s3 * di);
      store(im + 2 * P + k, mi + s3 * dr);
    }
    return;
  }
  // The run for j = 0 is left alone, since its twiddles are all 1, and this is why the outer
  // tables start at j = 1 and are indexed by j - 1.
  for (std::size_t j = 1; j < m; ++j) {
    float* sr = re + j * P;
    float* si = im + j * P;
    const float* wr = owr + (j - 1) * P;
    const float* wi = owi + (j - 1) * P;
    for (std::size_t k = 0; k < P; ++k) {
      const float xr = sr[k], xi = si[k];
      sr[k] = xr * wr[k] - xi * wi[k];
      si[k] = xr * wi[k] + xi * wr[k];
    }
  }
  if (m == 3) {
    // The sine of 60 degrees; the matching cosine gives the 0.5. Outputs 1 and 2 share the same
    // mean part and differ only in the sign of the sine part, so three values need only two
    // distinct constants.
    constexpr float kS = 0.8660254F;
    for (std::size_t k = 0; k < P; ++k) {
      const float ar = re[k], ai = im[k];
      const float br = re[P + k], bi = im[P + k];
      const float cr = re[2 * P + k], ci = im[2 * P + k];
      const float sr = br + cr, si = bi + ci;
      const float dr = br - cr, di = bi - ci;
      const float mr = ar - 0.5F * sr, mi = ai - 0.5F * si;
      re[k] = ar + sr;
      im[k] = ai + si;
      re[P + k] = mr + kS * di;
      im[P + k] = mi - kS * dr;
      re[2 * P + k] = mr - kS * di;
      im[2 * P + k] = mi + kS * dr;
    }
  } else if (m == 5) {
    constexpr float kC1 = 0.309017F, kC2 = -0.809017F;
    constexpr float kS1 = 0.95105654F, kS2 = 0.58778524F;
    for (std::size_t k = 0; k < P; ++k) {
      // All five inputs are read into sums and differences of the pairs (1, 4) and (2, 3) before
      // anything is stored, because the outputs overwrite the same places. Each pair shares a
      // cosine and has opposite sines, which halves the products.
      const float x0r = re[k], x0i = im[k];
      const float t1r = re[P + k] + re[4 * P + k], t1i = im[P + k] + im[4 * P + k];
      const float t3r = re[P + k] - re[4 * P + k], t3i = im[P + k] - im[4 * P + k];
      const float t2r = re[2 * P + k] + re[3 * P + k], t2i = im[2 * P + k] + im[3 * P + k];
      const float t4r = re[2 * P + k] - re[3 * P + k], t4i = im[2 * P + k] - im[3 * P + k];
      const float a1r = x0r + kC1 * t1r + kC2 * t2r, a1i = x0i + kC1 * t1i + kC2 * t2i;
      const float a2r = x0r + kC2 * t1r + kC1 * t2r, a2i = x0i + kC2 * t1i + kC1 * t2i;
      const float b1r = kS1 * t3r + kS2 * t4r, b1i = kS1 * t3i + kS2 * t4i;
      const float b2r = kS2 * t3r - kS1 * t4r, b2i = kS2 * t3i - kS1 * t4i;
      re[k] = x0r + t1r + t2r;
      im[k] = x0i + t1i + t2i;
      // a - i b = (a.re + b.im, a.im - b.re); a + i b = (a.re - b.im, a.im + b.re)
      re[P + k] = a1r + b1i;
      im[P + k] = a1i - b1r;
      re[4 * P + k] = a1r - b1i;
      im[4 * P + k] = a1i + b1r;
      re[2 * P + k] = a2r + b2i;
      im[2 * P + k] = a2i - b2r;
      re[3 * P + k] = a2r - b2i;
      im[3 * P + k] = a2i + b2r;
    }
  } else {
    // Direct sum for any other odd factor, costing m squared products for each k. The column is
    // copied out first because each output q overwrites an input that later outputs still need.
    // Sizes from stretchFastSize do not come here.
    float* xr = work_.data();
    float* xi = xr + m;
    for (std::size_t k = 0; k < P; ++k) {
      for (std::size_t j = 0; j < m; ++j) {
        xr[j] = re[j * P + k];
        xi[j] = im[j * P + k];
      }
      for (std::size_t q = 0; q < m; ++q) {
        float accR = 0.0F, accI = 0.0F;
        for (std::size_t j = 0; j < m; ++j) {
          // The roots repeat after m steps, so m stored values serve every product: for m = 7, j =
          // 3 and q = 5 give 15 % 7 = 1.
          const std::size_t p = (j * q) % m;
          accR += xr[j] * tables_->rootRe[p] - xi[j] * tables_->rootIm[p];
          accI += xr[j] * tables_->rootIm[p] + xi[j] * tables_->rootRe[p];
        }
        re[q * P + k] = accR;
        im[q * P + k] = accI;
      }
    }
  }
}

void StretchFft::gather(const std::complex<float>* in, bool conjugate) {
  const float sign = conjugate ? -1.0F : 1.0F;
  const std::uint32_t* place = tables_->place.data();
  for (std::size_t n = 0; n < size_; ++n) {
    re_[place[n]] = in[n].real();
    im_[place[n]] = sign * in[n].imag();
  }
}

void StretchFft::execute() {
  for (std::size_t j = 0; j < odd_; ++j) powerOfTwoPasses(re_.data() + j * pow2_, im_.data() + j * pow2_);
  if (odd_ > 1) combine();
}

void StretchFft::forward(const std::complex<float>* in, std::complex<float>* out) {
  if (size_ == 0) return;
  gather(in, false);
  execute();
  // Nothing is written to out before the whole input has been gathered, which is what allows in
  // and out to be the same array.
  for (std::size_t k = 0; k < size_; ++k) out[k] = {re_[k], im_[k]};
}

// The inverse is the forward transform of the conjugate, conjugated.
void StretchFft::inverse(const std::complex<float>* in, std::complex<float>* out) {
  if (size_ == 0) return;
  gather(in, true);
  execute();
  for (std::size_t k = 0; k < size_; ++k) out[k] = {re_[k], -im_[k]};
}

// The real samples are packed in pairs z_n = (x_2n + i x_2n+1) e^(-2 pi i n / N),
// so that one C-point transform gives Z_k = E_k + i O_k with E and O the
// half-bin transforms (at rate C) of the even and odd samples. Bins k and
// C-1-k are unpacked together: X_k = E_k + e^(-2 pi i (k + 1/2) / N) O_k.
void StretchFft::forwardReal(const float* in, std::complex<float>* out) {
  const std::size_t M = size_;
  if (M == 0) return;
  const std::complex<float>* rt = tables_->realTw.data();
  const std::uint32_t* place = tables_->place.data();
  for (std::size_t n = 0; n < M; ++n) {
    const float xr = in[2 * n], xi = in[2 * n + 1];
    const float wr = rt[n].real(), wi = rt[n].imag();
    re_[place[n]] = xr * wr - xi * wi;
    im_[place[n]] = xr * wi + xi * wr;
  }
  execute();
  const float* re = re_.data();
  const float* im = im_.data();
  for (std::size_t k = 0; k <= (M - 1) / 2; ++k) {
    // With the half-bin shift the conjugate partner of bin k is C - 1 - k, not C - k. For C = 6
    // the pairs are (0, 5), (1, 4) and (2, 3).
    const std::size_t k2 = M - 1 - k;
    const float ar = re[k], ai = im[k];
    const float br = re[k2], bi = -im[k2];
    const float Ar = 0.5F * (ar + br), Ai = 0.5F * (ai + bi);
    const float Br = 0.5F * (ar - br), Bi = 0.5F * (ai - bi);
    const std::complex<float> h = tables_->halfBin[k];
    const float hr = h.real() * Br - h.imag() * Bi, hi = h.real() * Bi + h.imag() * Br;
    out[k] = {Ar + hr, Ai + hi};
    // For an odd C the middle bin is its own partner and has already been written.
    if (k2 != k) out[k2] = {Ar - hr, -(Ai - hi)};
  }
}

void StretchFft::inverseReal(const std::complex<float>* in, float* out) {
  const std::size_t M = size_;
  if (M == 0) return;
  // Packed spectrum, conjugated for the inverse, straight into gather order.
  const std::uint32_t* place = tables_->place.data();
  for (std::size_t k = 0; k <= (M - 1) / 2; ++k) {
    const std::size_t k2 = M - 1 - k;
    const float ar = in[k].real(), ai = in[k].imag();
    const float br = in[k2].real(), bi = -in[k2].imag();
    // The sum and difference are not halved here, unlike in forwardReal. That factor of 2 and the
    // unscaled C-point transform together make the result N times the input: for C = 1024, 2 x
    // 1024 = 2048.
    const float Ar = ar + br, Ai = ai + bi;
    const float dr = ar - br, di = ai - bi;
    const std::complex<float> h = tables_->halfBin[k];  // times conj(h)
    const float Br = dr * h.real() + di * h.imag(), Bi = di * h.real() - dr * h.imag();
    re_[place[k]] = Ar + Br;
    im_[place[k]] = -(Ai + Bi);
    if (k2 != k) {
      re_[place[k2]] = Ar - Br;
      // The partner is the conjugate of A - B, and conjugating again for the inverse cancels the
      // sign, so this line has no minus while the one for bin k does.
      im_[place[k2]] = Ai - Bi;
    }
  }
  execute();
  const std::complex<float>* rt = tables_->realTw.data();
  for (std::size_t n = 0; n < M; ++n) {
    const float zr = re_[n], zi = -im_[n];
    const float wr = rt[n].real(), wi = rt[n].imag();  // times conj(w)
    out[2 * n] = zr * wr + zi * wi;
    out[2 * n + 1] = zi * wr - zr * wi;
  }
}

}  // namespace vek::core::engine
