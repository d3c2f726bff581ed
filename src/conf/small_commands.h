// The small page commands whose whole handling is one call into the feature
// that owns the matter and that have no module of their own yet: forgetting
// the media library's password. The feature provides its part of
// `Features`; the default does nothing, which is right while the feature is
// not there. Main thread.
#pragma once

#include "core/result.h"

namespace tavix::conf {

class Features {
 public:
  virtual ~Features() = default;
  // Media library web password: forgets the stored one.
  virtual void clear_media_password();
};

Status clear_media_password(Features& f);

}  // namespace tavix::conf
