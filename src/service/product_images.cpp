/*
 * Binds the shared picture steps to products: one descriptor names the store's image repository
 * and the errors for a missing product and a missing picture, and each method hands it, with the
 * module's own store, to the set, delete or get step.
 */
#include "service/imaging.hpp"
#include "service/products.hpp"

namespace qv::service {

namespace {

const pictureRepo<store::ProductImageRepo> kProductPictures{&store::Store::ProductImages, ErrProductNotFound,
                                                            ErrProductNoImage};

}  // namespace

domain::ProductImageResult ProductsModule::SetImage(const domain::User* user, std::string_view productId,
                                                    std::string_view upload) {
    return setPicture(st_, kProductPictures, user, productId, upload);
}

void ProductsModule::DeleteImage(std::string_view productId) {
    deletePicture(st_, kProductPictures, productId);
}

store::StoredImage ProductsModule::Image(std::string_view productId, std::string_view size) {
    return getPicture(st_, kProductPictures, productId, size);
}

}  // namespace qv::service
