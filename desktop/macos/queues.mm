// Work handed to the main queue or to a global background queue.

#include "desktop/desktop.h"

#include <dispatch/dispatch.h>

namespace {

dispatch_qos_class_t qosClass(desktop::QualityOfService qualityOfService) {
  return qualityOfService == desktop::QualityOfService::utility ? QOS_CLASS_UTILITY
                                                                : QOS_CLASS_DEFAULT;
}

} // namespace

// Each block holds its own copy of the task, so the caller's may go at once.
void desktop::postToMainQueue(desktop::Task task) {
  dispatch_async(dispatch_get_main_queue(), ^{
    task();
  });
}

void desktop::submitToGlobalQueue(desktop::QualityOfService qualityOfService, desktop::Task work) {
  dispatch_async(dispatch_get_global_queue(qosClass(qualityOfService), 0), ^{
    work();
  });
}

void desktop::runOnMainQueueAfter(double delaySeconds, desktop::Task task) {
  dispatch_after(
      dispatch_time(DISPATCH_TIME_NOW, static_cast<int64_t>(delaySeconds * NSEC_PER_SEC)),
      dispatch_get_main_queue(), ^{
        task();
      });
}
