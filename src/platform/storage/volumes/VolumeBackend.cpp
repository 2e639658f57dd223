/*
 * Hands out the volume source in use and lets another take its place, both through the same
 * Replaceable holder, and converts between BVolume and the plain VolumeFacts. The conversions go
 * through VolumeTable because BVolume keeps its fields private and names that class a friend.
 */
#include "platform/storage/volumes/VolumeBackend.h"

#include "platform/storage/volumes/LinuxVolumeBackend.h"
#include "platform/support/Replaceable.h"

namespace {

using Backends = Replaceable<VolumeBackend, LinuxVolumeBackend>;

}  // namespace

std::shared_ptr<VolumeBackend> ActiveVolumeBackend() {
    return Backends::Active();
}

std::shared_ptr<VolumeBackend> InstallVolumeBackend(std::shared_ptr<VolumeBackend> backend) {
    return Backends::Install(std::move(backend));
}

BVolume VolumeTable::Make(const VolumeFacts& facts) {
    BVolume volume;
    // A new BVolume starts as B_NO_INIT, so without this InitCheck would report the finished
    // volume as unset.
    volume.status_ = B_OK;
    volume.device_ = facts.device;
    volume.name_ = facts.name;
    volume.root_ = facts.root;
    volume.knowsQuery_ = facts.knowsQuery;
    volume.knowsAttr_ = facts.knowsAttr;
    volume.knowsMime_ = facts.knowsMime;
    volume.readOnly_ = facts.readOnly;
    volume.holdsHome_ = facts.holdsHome;
    volume.systemRoot_ = facts.systemRoot;
    return volume;
}

VolumeFacts VolumeTable::FactsOf(const BVolume& volume) {
    VolumeFacts facts;
    facts.device = volume.device_;
    facts.name = volume.name_;
    facts.root = volume.root_;
    facts.knowsQuery = volume.knowsQuery_;
    facts.knowsAttr = volume.knowsAttr_;
    facts.knowsMime = volume.knowsMime_;
    facts.readOnly = volume.readOnly_;
    facts.holdsHome = volume.holdsHome_;
    facts.systemRoot = volume.systemRoot_;
    return facts;
}
