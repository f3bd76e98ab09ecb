#pragma once

// Uploaded pictures made into the two forms the rest of the system meets: a
// product or presentation picture is a pair of JPEGs on white (at most 1024
// and 160 pixels on the longer side), the store logo a PNG of at most 512
// with its transparency. The checks run in this order, each before any
// costlier step: the upload's size, the format from its signature (never its
// name or declared type), the picture's size from its header alone, then the
// decoding of the pixels.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/sync.hpp"
#include "domain/catalog.hpp"
#include "domain/errors.hpp"
#include "domain/users.hpp"
#include "receipt/image.hpp"
#include "service/errors.hpp"
#include "store/catalog_repos.hpp"
#include "store/errors.hpp"
#include "store/store.hpp"

namespace qv::service {

inline constexpr size_t MaxImageUploadBytes = 10'485'760;

// Pictures decoded at once. A picture at the pixel limit takes some 160 MB
// as pixels and as much again while scaled: uploads beyond this wait their
// turn rather than add to the process's memory.
inline constexpr int64_t MaxConcurrentImageDecodes = 2;

// The places of those decodings: every upload of a product, presentation or
// logo picture holds one from before its decoding until its encoding ends.
base::Semaphore& imageDecodePlaces();

extern const domain::Error ErrImageTooBig;
extern const domain::Error ErrUnsupportedImage;
extern const domain::Error ErrImageTooLarge;

// The full picture and its thumbnail, both JPEG.
struct productImagePair {
    std::string full;
    std::string thumb;
};

// Throws image-too-big, unsupported-image or image-too-large, and
// internal-error "No se pudo preparar la imagen." when encoding fails.
productImagePair normalizeProductImage(std::string_view upload);

// The image scaled (always resampled, even at its own size) to fit a square
// of `longest` pixels with its aspect kept, as a baseline JPEG of `quality`.
std::string encodeProductImage(const receipt::Image& image, int longest, int quality);

// The logo as PNG, throwing like normalizeProductImage.
std::string normalizeStoreLogo(std::string_view upload);

// The picture operations of products and presentations, over the store's
// repository of one of them (`repo`), with that owner's errors.
template <class Repo>
struct pictureRepo {
    std::unique_ptr<Repo> (store::Store::*repo)();
    const domain::Error& notFound;
    const domain::Error& noImage;
};

template <class Repo>
domain::ProductImageResult setPicture(store::Store& st, const pictureRepo<Repo>& r, const domain::User* user,
                                      std::string_view id, std::string_view upload) {
    requireUser(user);
    const productImagePair pair = normalizeProductImage(upload);
    // The wall clock, not an injected one: the version tells clients a
    // picture changed, so two uploads must never share it.
    const int64_t version = base::RealClock().Now();
    const Context ctx;
    try {
        st.WithTx(ctx,
                  [&](store::Store& tx) { (tx.*r.repo)()->Put(ctx, id, pair.full, pair.thumb, version); });
    } catch (...) {
        if (base::Is(std::current_exception(), store::ErrNotFound)) throw r.notFound;
        rethrowAsDomainError("No se pudo guardar la imagen.");
    }
    return domain::ProductImageResult{version};
}

template <class Repo>
void deletePicture(store::Store& st, const pictureRepo<Repo>& r, std::string_view id) {
    try {
        (st.*r.repo)()->Delete(Context(), id);
    } catch (...) {
        if (base::Is(std::current_exception(), store::ErrNotFound)) throw r.notFound;
        rethrowAsDomainError("No se pudo quitar la imagen.");
    }
}

template <class Repo>
store::StoredImage getPicture(store::Store& st, const pictureRepo<Repo>& r, std::string_view id,
                              std::string_view size) {
    domain::CheckProductImageSize(size);
    try {
        return (st.*r.repo)()->Get(Context(), id, size);
    } catch (...) {
        if (base::Is(std::current_exception(), store::ErrNotFound)) throw r.noImage;
        rethrowAsDomainError("No se pudo obtener la imagen.");
    }
}

}  // namespace qv::service
