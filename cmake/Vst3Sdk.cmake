# The VST 3 SDK sources shipped by Debian's juce-modules-source-data, built in place.
set(VST3_SDK_DIR "/usr/share/juce/modules/juce_audio_processors/format_types/VST3_SDK"
    CACHE PATH "VST 3 SDK source folder")
if(NOT EXISTS "${VST3_SDK_DIR}/pluginterfaces/base/funknown.h")
  message(FATAL_ERROR
    "VST 3 SDK not found at ${VST3_SDK_DIR}. "
    "Install Debian's package: apt-get install juce-modules-source-data")
endif()

set(_s "${VST3_SDK_DIR}")
add_library(vst3sdk STATIC
  ${_s}/pluginterfaces/base/conststringtable.cpp
  ${_s}/pluginterfaces/base/coreiids.cpp
  ${_s}/pluginterfaces/base/funknown.cpp
  ${_s}/pluginterfaces/base/ustring.cpp
  ${_s}/base/source/baseiids.cpp
  ${_s}/base/source/fbuffer.cpp
  ${_s}/base/source/fdebug.cpp
  ${_s}/base/source/fobject.cpp
  ${_s}/base/source/fstreamer.cpp
  ${_s}/base/source/fstring.cpp
  ${_s}/base/source/updatehandler.cpp
  ${_s}/base/thread/source/flock.cpp
  ${_s}/public.sdk/source/common/memorystream.cpp
  ${_s}/public.sdk/source/common/pluginview.cpp
  ${_s}/public.sdk/source/vst/vstbus.cpp
  ${_s}/public.sdk/source/vst/vstcomponent.cpp
  ${_s}/public.sdk/source/vst/vstcomponentbase.cpp
  ${_s}/public.sdk/source/vst/vsteditcontroller.cpp
  ${_s}/public.sdk/source/vst/vstinitiids.cpp
  ${_s}/public.sdk/source/vst/vstparameters.cpp
  ${PROJECT_SOURCE_DIR}/cmake/vst3extraiids.cpp
)
target_include_directories(vst3sdk SYSTEM PUBLIC "${VST3_SDK_DIR}")
target_compile_definitions(vst3sdk PUBLIC RELEASE=1)
target_compile_options(vst3sdk PRIVATE -w)
set_target_properties(vst3sdk PROPERTIES POSITION_INDEPENDENT_CODE ON AUTOMOC OFF)
target_link_libraries(vst3sdk PUBLIC Threads::Threads)
