/*
 * Gives components their common base: it records how an instance was opened, answers the basic
 * requests and fetches the component description. The constructor copies the shared
 * sNewInstanceType, so that must be set, under the open lock, before an object is built.
 */
#include "ComponentBase.h"

pthread_mutex_t ComponentInitLocker::sComponentOpenMutex = PTHREAD_MUTEX_INITIALIZER;

ComponentBase::InstanceType ComponentBase::sNewInstanceType =
    ComponentBase::InstanceType::ComponentMgr;

ComponentBase::ComponentBase(ComponentInstance inInstance)
    : mComponentInstance(inInstance), mInstanceType(sNewInstanceType) {}

ComponentBase::~ComponentBase() = default;

void ComponentBase::PostConstructor() {}

void ComponentBase::PreDestructor() {}

OSStatus ComponentBase::Version() { return 1; }

OSStatus ComponentBase::ComponentEntryDispatch(ComponentParameters* params, ComponentBase* inThis) {
  switch (params->what) {
    case kComponentCloseSelect:
      // Runs while the object is still whole, so overrides in derived classes are reached; inThis
      // is invalid after the delete.
      inThis->PreDestructor();
      delete inThis;
      return noErr;
    case kComponentVersionSelect:
      return inThis->Version();
    case kComponentCanDoSelect:
      switch (GetSelectorForCanDo(params)) {
        case kComponentOpenSelect:
        case kComponentCloseSelect:
        case kComponentCanDoSelect:
        case kComponentVersionSelect:
          return 1;
        default:
          return 0;
      }
    default:
      return badComponentSelector;
  }
}

ComponentDescription ComponentBase::GetComponentDescription() const {
  // Zeroed first, so a failed lookup yields an empty description.
  ComponentDescription description{};
  if (IsCMgrObject())
    GetComponentInfo(reinterpret_cast<Component>(mComponentInstance), &description, nullptr,
                     nullptr, nullptr);
  else
    AudioComponentGetDescription(AudioComponentInstanceGetComponent(mComponentInstance),
                                 &description);
  return description;
}
