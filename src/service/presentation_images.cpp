/*
 * Forwards each picture call to a shared helper, passing the module's store and one constant that
 * tells the helper which image repository to use and which errors to throw.
 */
#include "service/imaging.hpp"
#include "service/presentations.hpp"

namespace qv::service {

namespace {

// The repository is given as a pointer to a Store member, so this constant is tied to no store;
// each call supplies st_.
const pictureRepo<store::PresentationImageRepo> kPresentationPictures{
    &store::Store::PresentationImages, ErrPresentationNotFound, ErrPresentationNoImage};

}  // namespace

domain::ProductImageResult PresentationsModule::SetImage(const domain::User* user,
                                                         std::string_view presentationId,
                                                         std::string_view upload) {
    return setPicture(st_, kPresentationPictures, user, presentationId, upload);
}

void PresentationsModule::DeleteImage(std::string_view presentationId) {
    deletePicture(st_, kPresentationPictures, presentationId);
}

store::StoredImage PresentationsModule::Image(std::string_view presentationId, std::string_view size) {
    return getPicture(st_, kPresentationPictures, presentationId, size);
}

}  // namespace qv::service
