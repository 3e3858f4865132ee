/*
 * Builds one Vulkan compute pipeline and then pushes images through it, one blocking dispatch at a
 * time. The outer object owns what lasts between conversions (instance, device, pipeline, sampler,
 * command pool), and a short-lived Frame owns the buffers, images and descriptors of a single run.
 * Within a run, data goes from a host-visible upload buffer to the sampled image, through the
 * shader to two storage images, and back through a download buffer into plain vectors. Frame's
 * build, execute and read have to be called in that order. Errors travel as strings, and an empty
 * string means success.
 */
#pragma once
// Runs the BGRA -> NV12 compute shader (SPIR-V made from the program's own
// HLSL by glslangValidator) on Mesa's CPU Vulkan device, lavapipe, with
// resources shaped like the Direct3D 11 ones: a sampled B8G8R8A8_UNORM image
// with a linear clamp-to-edge sampler, R8_UNORM and R8G8_UNORM storage images
// for the luma and chroma planes, and the 32-byte parameter block as a
// uniform buffer.
//
// Bindings, as glslangValidator is told to map the HLSL registers:
//   t0 -> 0 (sampled image), s0 -> 1 (sampler), u0 -> 2, u1 -> 3 (storage
//   images), b0 -> 4 (uniform buffer); all in set 0.

#include <dlfcn.h>
#include <vulkan/vulkan.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "capture/nv12_converter.hpp"
#include "capture/tests/nv12_oracle.hpp"

namespace slatewing::capture::testing {

// glslangValidator options that map the registers to the bindings above;
// --nsf leaves the storage images' format to the views (R8, R8G8).
inline constexpr char kGlslangOptions[] =
    "-D -V -S comp -e main --nsf --shift-sampler-binding 1 --shift-image-binding 2 --shift-UBO-binding 4";

// Move-only owner of the device-level objects. Declaring the move operations removes the implicit
// copies, so no two objects can destroy the same handles.
class LavapipeNv12 {
 public:
  using Error = std::string;

  // The constructor is private, so objects come only from here. When init stops halfway, h goes
  // out of scope with just some handles set, and its destructor releases those; on success h is
  // moved into the returned expected.
  static std::expected<LavapipeNv12, Error> create(std::span<const std::uint32_t> spirv) {
    LavapipeNv12 h;
    if (auto e = h.init(spirv); !e.empty()) return std::unexpected(e);
    return h;
  }

  // The member initialisers run first, so this object starts with null handles and the swap hands
  // those nulls to o. The destructor of o then finds nothing to release.
  LavapipeNv12(LavapipeNv12&& o) noexcept { swap(o); }
  // The handles held before the assignment end up in o and are released when o is destroyed, not
  // here. Self-assignment swaps each member with itself and changes nothing.
  LavapipeNv12& operator=(LavapipeNv12&& o) noexcept {
    swap(o);
    return *this;
  }
  ~LavapipeNv12() { destroy(); }

  const std::string& device_name() const { return device_name_; }

  // One dispatch of `groups` with `params` over `src`; returns the planes.
  std::expected<Nv12Planes, Error> run(const BgraImage& src, std::span<const std::uint8_t, 32> params,
                                       nv12::GroupCount groups, std::uint32_t out_w, std::uint32_t out_h) {
    // The Frame is destroyed on every return path below, so a failed build or execute releases
    // what it had made. The planes in out are copies and outlive it.
    Frame f{*this};
    if (auto e = f.build(src, params, out_w, out_h); !e.empty()) return std::unexpected(e);
    if (auto e = f.execute(groups); !e.empty()) return std::unexpected(e);
    Nv12Planes out{out_w, out_h, {}, {}};
    f.read(out);
    return out;
  }

 private:
  LavapipeNv12() = default;

  // Every data member has to appear here, because both move operations rely on it. A handle left
  // out would stay behind in the source while the device it belongs to moves away.
  void swap(LavapipeNv12& o) noexcept {
    std::swap(instance_, o.instance_);
    std::swap(physical_, o.physical_);
    std::swap(device_, o.device_);
    std::swap(queue_, o.queue_);
    std::swap(queue_family_, o.queue_family_);
    std::swap(shader_, o.shader_);
    std::swap(set_layout_, o.set_layout_);
    std::swap(pipeline_layout_, o.pipeline_layout_);
    std::swap(pipeline_, o.pipeline_);
    std::swap(sampler_, o.sampler_);
    std::swap(pool_, o.pool_);
    std::swap(device_name_, o.device_name_);
  }

  // The result code is appended as a decimal number: VK_ERROR_OUT_OF_HOST_MEMORY, which is -1,
  // from vkCreateDevice gives "vkCreateDevice failed: -1".
  static std::string vk_error(const char* what, VkResult r) { return std::string(what) + " failed: " + std::to_string(r); }

  // Returns an empty string on success, otherwise a message for the first step that failed. It
  // does no cleanup itself: each handle goes straight into its member, where destroy() finds it.
  std::string init(std::span<const std::uint32_t> spirv) {
    // The loader unloads the driver with the instance; lavapipe keeps a small
    // allocation for the process in its globals, which LeakSanitizer then
    // reports from an unnamed module. Kept loaded, it stays reachable.
    dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    VkApplicationInfo app{VK_STRUCTURE_TYPE_APPLICATION_INFO};
    app.pApplicationName = "slatewing-nv12-test";
    app.apiVersion = VK_API_VERSION_1_1;
    VkInstanceCreateInfo ici{VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO};
    ici.pApplicationInfo = &app;
    if (VkResult r = vkCreateInstance(&ici, nullptr, &instance_); r != VK_SUCCESS) return vk_error("vkCreateInstance", r);

    // The usual two-call pattern: the first call fills in the count, the second fills an array of
    // that size. With no devices the loop is skipped, and the message below reports "among 0".
    std::uint32_t n = 0;
    vkEnumeratePhysicalDevices(instance_, &n, nullptr);
    std::vector<VkPhysicalDevice> devices(n);
    vkEnumeratePhysicalDevices(instance_, &n, devices.data());
    for (VkPhysicalDevice d : devices) {
      VkPhysicalDeviceProperties props;
      vkGetPhysicalDeviceProperties(d, &props);
      // Takes the first device that reports itself as a CPU implementation, so a hardware GPU
      // listed earlier is passed over. The name is kept so that callers can see which driver was
      // picked.
      if (props.deviceType == VK_PHYSICAL_DEVICE_TYPE_CPU) {
        physical_ = d;
        device_name_ = props.deviceName;
        break;
      }
    }
    if (!physical_) return "no CPU Vulkan device (lavapipe, from mesa-vulkan-drivers) among " + std::to_string(n);

    // The shader is compiled with --nsf, so its storage images carry no format in the SPIR-V.
    // Writing to such images needs this feature, which must be both supported here and switched on
    // at device creation.
    VkPhysicalDeviceFeatures features;
    vkGetPhysicalDeviceFeatures(physical_, &features);
    if (!features.shaderStorageImageWriteWithoutFormat) return "device lacks shaderStorageImageWriteWithoutFormat";
    auto has = [&](VkFormat f, VkFormatFeatureFlags want) {
      VkFormatProperties fp;
      vkGetPhysicalDeviceFormatProperties(physical_, f, &fp);
      // All the wanted bits have to be present, not just one of them. Optimal tiling is the set to
      // check because image() creates its images with VK_IMAGE_TILING_OPTIMAL.
      return (fp.optimalTilingFeatures & want) == want;
    };
    if (!has(VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT |
                                           VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT))
      return "B8G8R8A8_UNORM cannot be sampled linearly";
    // Vulkan does not oblige a device to support storage images in these two formats, so this is
    // checked up front instead of failing later at image creation.
    if (!has(VK_FORMAT_R8_UNORM, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT) ||
        !has(VK_FORMAT_R8G8_UNORM, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT))
      return "R8/R8G8 storage images unsupported";

    // n is reused here and now counts queue families instead of devices.
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &n, nullptr);
    std::vector<VkQueueFamilyProperties> families(n);
    vkGetPhysicalDeviceQueueFamilyProperties(physical_, &n, families.data());
    // 0 is a valid family index, so UINT32_MAX marks "none found". A family with compute support
    // also accepts transfer commands, which lets one queue and one command buffer do the upload,
    // the dispatch and the read-back.
    queue_family_ = UINT32_MAX;
    for (std::uint32_t i = 0; i < n; ++i)
      if (families[i].queueFlags & VK_QUEUE_COMPUTE_BIT) {
        queue_family_ = i;
        break;
      }
    if (queue_family_ == UINT32_MAX) return "no compute queue";

    const float priority = 1;
    VkDeviceQueueCreateInfo qci{VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO};
    qci.queueFamilyIndex = queue_family_;
    qci.queueCount = 1;
    qci.pQueuePriorities = &priority;
    // Only the one feature the shader depends on is enabled. Supporting a feature is not enough in
    // Vulkan; it has to be requested here before a pipeline may use it.
    VkPhysicalDeviceFeatures enabled{};
    enabled.shaderStorageImageWriteWithoutFormat = VK_TRUE;
    VkDeviceCreateInfo dci{VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO};
    dci.queueCreateInfoCount = 1;
    dci.pQueueCreateInfos = &qci;
    dci.pEnabledFeatures = &enabled;
    if (VkResult r = vkCreateDevice(physical_, &dci, nullptr, &device_); r != VK_SUCCESS) return vk_error("vkCreateDevice", r);
    vkGetDeviceQueue(device_, queue_family_, 0, &queue_);

    VkShaderModuleCreateInfo smci{VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO};
    // codeSize counts bytes although pCode points to 32-bit words, so a module of 100 words passes
    // 400.
    smci.codeSize = spirv.size_bytes();
    smci.pCode = spirv.data();
    if (VkResult r = vkCreateShaderModule(device_, &smci, nullptr, &shader_); r != VK_SUCCESS)
      return vk_error("vkCreateShaderModule", r);

    // The position in this array is the binding number. The order has to agree with the shift
    // options in kGlslangOptions and with the same table in Frame::descriptors(); a descriptor
    // written with another type than the layout declares is invalid.
    const VkDescriptorType types[5] = {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLER,
                                       VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                       VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER};
    VkDescriptorSetLayoutBinding bindings[5]{};
    for (std::uint32_t i = 0; i < 5; ++i) {
      bindings[i].binding = i;
      bindings[i].descriptorType = types[i];
      bindings[i].descriptorCount = 1;
      bindings[i].stageFlags = VK_SHADER_STAGE_COMPUTE_BIT;
    }
    VkDescriptorSetLayoutCreateInfo dslci{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_LAYOUT_CREATE_INFO};
    dslci.bindingCount = 5;
    dslci.pBindings = bindings;
    if (VkResult r = vkCreateDescriptorSetLayout(device_, &dslci, nullptr, &set_layout_); r != VK_SUCCESS)
      return vk_error("vkCreateDescriptorSetLayout", r);
    VkPipelineLayoutCreateInfo plci{VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO};
    plci.setLayoutCount = 1;
    plci.pSetLayouts = &set_layout_;
    if (VkResult r = vkCreatePipelineLayout(device_, &plci, nullptr, &pipeline_layout_); r != VK_SUCCESS)
      return vk_error("vkCreatePipelineLayout", r);
    VkComputePipelineCreateInfo cpci{VK_STRUCTURE_TYPE_COMPUTE_PIPELINE_CREATE_INFO};
    cpci.stage = {VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO};
    cpci.stage.stage = VK_SHADER_STAGE_COMPUTE_BIT;
    cpci.stage.module = shader_;
    // This name has to match the entry point inside the SPIR-V, which kGlslangOptions sets with
    // "-e main".
    cpci.stage.pName = nv12::kShaderEntry;
    cpci.layout = pipeline_layout_;
    if (VkResult r = vkCreateComputePipelines(device_, VK_NULL_HANDLE, 1, &cpci, nullptr, &pipeline_); r != VK_SUCCESS)
      return vk_error("vkCreateComputePipelines", r);

    // The D3D11 sampler: MIN_MAG_MIP_LINEAR, clamp in U, V and W, LOD 0..FLT_MAX.
    VkSamplerCreateInfo sci{VK_STRUCTURE_TYPE_SAMPLER_CREATE_INFO};
    // Only the linear filter and the clamping affect the result. The images have a single mip
    // level, so the mip mode and LOD range select nothing else, and the anisotropy, compare and
    // border values go unused because those modes are off.
    sci.magFilter = sci.minFilter = VK_FILTER_LINEAR;
    sci.mipmapMode = VK_SAMPLER_MIPMAP_MODE_LINEAR;
    sci.addressModeU = sci.addressModeV = sci.addressModeW = VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE;
    sci.maxAnisotropy = 1;
    sci.compareOp = VK_COMPARE_OP_NEVER;
    sci.minLod = 0;
    sci.maxLod = FLT_MAX;
    sci.borderColor = VK_BORDER_COLOR_FLOAT_TRANSPARENT_BLACK;
    if (VkResult r = vkCreateSampler(device_, &sci, nullptr, &sampler_); r != VK_SUCCESS) return vk_error("vkCreateSampler", r);

    VkCommandPoolCreateInfo cpoolci{VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO};
    cpoolci.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    cpoolci.queueFamilyIndex = queue_family_;
    if (VkResult r = vkCreateCommandPool(device_, &cpoolci, nullptr, &pool_); r != VK_SUCCESS)
      return vk_error("vkCreateCommandPool", r);
    return {};
  }

  // Objects made from the device go first, then the device, then the instance, as Vulkan requires.
  // The null checks make this work after an init that stopped at any step. Only device_ and
  // instance_ are reset, which is enough: with device_ null, the stale child handles are not
  // touched by a second call.
  void destroy() {
    if (device_) {
      vkDeviceWaitIdle(device_);
      if (pool_) vkDestroyCommandPool(device_, pool_, nullptr);
      if (sampler_) vkDestroySampler(device_, sampler_, nullptr);
      if (pipeline_) vkDestroyPipeline(device_, pipeline_, nullptr);
      if (pipeline_layout_) vkDestroyPipelineLayout(device_, pipeline_layout_, nullptr);
      if (set_layout_) vkDestroyDescriptorSetLayout(device_, set_layout_, nullptr);
      if (shader_) vkDestroyShaderModule(device_, shader_, nullptr);
      vkDestroyDevice(device_, nullptr);
    }
    if (instance_) vkDestroyInstance(instance_, nullptr);
    device_ = VK_NULL_HANDLE;
    instance_ = VK_NULL_HANDLE;
  }

  // The resources of one conversion, released with it.
  class Frame {
   public:
    // Keeps a reference, so the LavapipeNv12 must stay alive and must not be moved from while the
    // Frame exists. run() guarantees this by keeping the Frame local.
    explicit Frame(LavapipeNv12& h) : h_(h) {}
    // Users are released before what they use: the command buffer before the resources it names,
    // views before their images, and images and buffers before the memory bound to them.
    // Destroying the descriptor pool also frees set_, so that has no call of its own.
    ~Frame() {
      VkDevice d = h_.device_;
      if (fence_) vkDestroyFence(d, fence_, nullptr);
      if (cmd_) vkFreeCommandBuffers(d, h_.pool_, 1, &cmd_);
      if (dpool_) vkDestroyDescriptorPool(d, dpool_, nullptr);
      for (VkImageView v : views_) vkDestroyImageView(d, v, nullptr);
      for (VkImage i : images_) vkDestroyImage(d, i, nullptr);
      for (VkBuffer b : buffers_) vkDestroyBuffer(d, b, nullptr);
      for (VkDeviceMemory m : memory_) vkFreeMemory(d, m, nullptr);
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // Creates and fills everything the dispatch needs, without recording any commands.
    // descriptors() comes last because it refers to the image views and the parameter buffer made
    // before it. On failure the destructor releases whatever was already created.
    std::string build(const BgraImage& src, std::span<const std::uint8_t, 32> params, std::uint32_t w,
                      std::uint32_t h) {
      src_w_ = src.width;
      src_h_ = src.height;
      out_w_ = w;
      out_h_ = h;
      // The element count of pixels is used as a byte count. The copy in execute() reads tightly
      // packed rows of 4-byte texels, so pixels has to hold at least width * height * 4 bytes.
      const VkDeviceSize src_bytes = src.pixels.size();
      // The chroma plane has w / 2 texels of 2 bytes in h / 2 rows, which comes to w * (h / 2)
      // bytes when w is even. For 64x48 that is 3072 luma bytes and 64 * 24 = 1536 chroma bytes.
      // Widening w first keeps the products from overflowing 32 bits.
      const VkDeviceSize y_bytes = VkDeviceSize{w} * h, uv_bytes = VkDeviceSize{w} * (h / 2);
      std::string e;
      if (!(e = buffer(src_bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, &upload_, &upload_mem_)).empty()) return e;
      if (!(e = buffer(32, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, &params_, &params_mem_)).empty()) return e;
      if (!(e = buffer(y_bytes + uv_bytes, VK_BUFFER_USAGE_TRANSFER_DST_BIT, &download_, &download_mem_)).empty())
        return e;
      // These host writes happen before vkQueueSubmit, which makes them visible to the device, so
      // execute() needs no host barrier on the upload side.
      write(upload_mem_, src.pixels.data(), src_bytes);
      write(params_mem_, params.data(), 32);
      if (!(e = image(src.width, src.height, VK_FORMAT_B8G8R8A8_UNORM,
                      VK_IMAGE_USAGE_SAMPLED_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT, &src_, &src_view_))
               .empty())
        return e;
      if (!(e = image(w, h, VK_FORMAT_R8_UNORM, VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, &y_,
                      &y_view_))
               .empty())
        return e;
      if (!(e = image(w / 2, h / 2, VK_FORMAT_R8G8_UNORM,
                      VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT, &uv_, &uv_view_))
               .empty())
        return e;
      return descriptors();
    }

    // Records, submits and waits for one conversion. cmd_ and fence_ each hold a single handle
    // that the destructor releases, so call this once per Frame; a second call would overwrite and
    // leak the first pair.
    std::string execute(nv12::GroupCount groups) {
      VkDevice d = h_.device_;
      VkCommandBufferAllocateInfo cbai{VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO};
      cbai.commandPool = h_.pool_;
      cbai.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
      cbai.commandBufferCount = 1;
      if (VkResult r = vkAllocateCommandBuffers(d, &cbai, &cmd_); r != VK_SUCCESS)
        return vk_error("vkAllocateCommandBuffers", r);
      VkCommandBufferBeginInfo begin{VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO};
      begin.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
      vkBeginCommandBuffer(cmd_, &begin);

      // UNDEFINED as the old layout lets the driver discard the contents, which costs nothing
      // because the copy below overwrites the whole image.
      barrier(src_, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
      // The row length and image height stay 0, which tells Vulkan that the buffer rows are
      // tightly packed.
      VkBufferImageCopy up{};
      up.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      up.imageExtent = {src_w_, src_h_, 1};
      vkCmdCopyBufferToImage(cmd_, upload_, src_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &up);
      // Makes the shader wait for the upload and see its result, and moves the image to the layout
      // that descriptors() declared for it.
      barrier(src_, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
              VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT,
              VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);
      // Storage images are written in GENERAL layout. Their contents are undefined until the
      // shader writes them, so texels that the dispatched groups do not reach read back as
      // arbitrary values.
      for (VkImage img : {y_, uv_})
        barrier(img, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_GENERAL, 0, VK_ACCESS_SHADER_WRITE_BIT,
                VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT);

      vkCmdBindPipeline(cmd_, VK_PIPELINE_BIND_POINT_COMPUTE, h_.pipeline_);
      vkCmdBindDescriptorSets(cmd_, VK_PIPELINE_BIND_POINT_COMPUTE, h_.pipeline_layout_, 0, 1, &set_, 0, nullptr);
      vkCmdDispatch(cmd_, groups.x, groups.y, groups.z);

      // Without this barrier the copies could start before the shader's writes have finished or
      // become visible.
      for (VkImage img : {y_, uv_})
        barrier(img, VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_SHADER_WRITE_BIT,
                VK_ACCESS_TRANSFER_READ_BIT, VK_PIPELINE_STAGE_COMPUTE_SHADER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT);
      VkBufferImageCopy down{};
      down.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
      down.imageExtent = {out_w_, out_h_, 1};
      vkCmdCopyImageToBuffer(cmd_, y_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, download_, 1, &down);
      // Chroma goes directly behind luma in the download buffer, at byte 3072 for a 64x48 output.
      // read() splits the buffer at the same place. The offset has to be a multiple of the 2-byte
      // chroma texel, which an even width gives.
      down.bufferOffset = VkDeviceSize{out_w_} * out_h_;
      down.imageExtent = {out_w_ / 2, out_h_ / 2, 1};
      vkCmdCopyImageToBuffer(cmd_, uv_, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, download_, 1, &down);
      // Waiting on the fence shows that the copies are done, but does not by itself make their
      // writes visible to the CPU. This barrier does, so read() can map the memory directly.
      VkMemoryBarrier host{VK_STRUCTURE_TYPE_MEMORY_BARRIER};
      host.srcAccessMask = VK_ACCESS_TRANSFER_WRITE_BIT;
      host.dstAccessMask = VK_ACCESS_HOST_READ_BIT;
      vkCmdPipelineBarrier(cmd_, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, 1, &host, 0,
                           nullptr, 0, nullptr);
      vkEndCommandBuffer(cmd_);

      VkFenceCreateInfo fci{VK_STRUCTURE_TYPE_FENCE_CREATE_INFO};
      if (VkResult r = vkCreateFence(d, &fci, nullptr, &fence_); r != VK_SUCCESS) return vk_error("vkCreateFence", r);
      VkSubmitInfo si{VK_STRUCTURE_TYPE_SUBMIT_INFO};
      si.commandBufferCount = 1;
      si.pCommandBuffers = &cmd_;
      if (VkResult r = vkQueueSubmit(h_.queue_, 1, &si, fence_); r != VK_SUCCESS) return vk_error("vkQueueSubmit", r);
      // Waits without a time limit, so once this succeeds the device has finished with all of the
      // Frame's resources and they can be read and destroyed.
      if (VkResult r = vkWaitForFences(d, 1, &fence_, VK_TRUE, UINT64_MAX); r != VK_SUCCESS)
        return vk_error("vkWaitForFences", r);
      return {};
    }

    // Valid only after execute() has succeeded. The memory is host-coherent, so mapping needs no
    // invalidate call, and assign copies the bytes out before the mapping ends.
    void read(Nv12Planes& out) {
      const std::size_t y_bytes = std::size_t{out_w_} * out_h_, uv_bytes = std::size_t{out_w_} * (out_h_ / 2);
      void* p = nullptr;
      vkMapMemory(h_.device_, download_mem_, 0, VK_WHOLE_SIZE, 0, &p);
      const auto* bytes = static_cast<const std::uint8_t*>(p);
      out.y.assign(bytes, bytes + y_bytes);
      out.uv.assign(bytes + y_bytes, bytes + y_bytes + uv_bytes);
      vkUnmapMemory(h_.device_, download_mem_);
    }

   private:
    // Allocates from the first memory type that the resource allows and that has all the wanted
    // properties. With memoryTypeBits 0b110, where type 1 is only device-local and type 2 is
    // host-visible and coherent, a buffer request skips type 0 by its bit and type 1 by its flags,
    // and takes type 2.
    std::string memory(VkMemoryRequirements req, VkMemoryPropertyFlags want, VkDeviceMemory* out) {
      VkPhysicalDeviceMemoryProperties mp;
      vkGetPhysicalDeviceMemoryProperties(h_.physical_, &mp);
      for (std::uint32_t i = 0; i < mp.memoryTypeCount; ++i) {
        if ((req.memoryTypeBits & (1u << i)) && (mp.memoryTypes[i].propertyFlags & want) == want) {
          VkMemoryAllocateInfo mai{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
          mai.allocationSize = req.size;
          mai.memoryTypeIndex = i;
          if (VkResult r = vkAllocateMemory(h_.device_, &mai, nullptr, out); r != VK_SUCCESS)
            return vk_error("vkAllocateMemory", r);
          // Recorded at once, so the allocation is released even if a later step fails.
          memory_.push_back(*out);
          return {};
        }
      }
      return "no suitable memory type";
    }

    // Each buffer gets its own allocation and is bound at offset 0, which meets any alignment
    // requirement. Coherent memory spares write() and read() the explicit flush and invalidate
    // calls.
    std::string buffer(VkDeviceSize size, VkBufferUsageFlags usage, VkBuffer* out, VkDeviceMemory* mem) {
      VkBufferCreateInfo bci{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
      bci.size = size;
      bci.usage = usage;
      if (VkResult r = vkCreateBuffer(h_.device_, &bci, nullptr, out); r != VK_SUCCESS) return vk_error("vkCreateBuffer", r);
      // Listed for the destructor before the memory is requested, so a failed allocation does not
      // leak the buffer.
      buffers_.push_back(*out);
      VkMemoryRequirements req;
      vkGetBufferMemoryRequirements(h_.device_, *out, &req);
      if (auto e = memory(req, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT, mem);
          !e.empty())
        return e;
      vkBindBufferMemory(h_.device_, *out, *mem, 0);
      return {};
    }

    void write(VkDeviceMemory mem, const void* data, VkDeviceSize size) {
      void* p = nullptr;
      vkMapMemory(h_.device_, mem, 0, size, 0, &p);
      std::memcpy(p, data, size);
      vkUnmapMemory(h_.device_, mem);
    }

    // Creates the image, its memory and its view. The image starts in UNDEFINED layout, and
    // execute() has to move it to a usable one before any access.
    std::string image(std::uint32_t w, std::uint32_t h, VkFormat format, VkImageUsageFlags usage, VkImage* out,
                      VkImageView* view) {
      VkImageCreateInfo ici{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
      ici.imageType = VK_IMAGE_TYPE_2D;
      ici.format = format;
      ici.extent = {w, h, 1};
      ici.mipLevels = 1;
      ici.arrayLayers = 1;
      ici.samples = VK_SAMPLE_COUNT_1_BIT;
      ici.tiling = VK_IMAGE_TILING_OPTIMAL;
      ici.usage = usage;
      ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
      if (VkResult r = vkCreateImage(h_.device_, &ici, nullptr, out); r != VK_SUCCESS) return vk_error("vkCreateImage", r);
      images_.push_back(*out);
      VkMemoryRequirements req;
      vkGetImageMemoryRequirements(h_.device_, *out, &req);
      VkDeviceMemory mem;
      // No property is demanded, so the first type the image allows will do. The CPU never maps
      // image memory; pixels pass through the buffers instead.
      if (auto e = memory(req, 0, &mem); !e.empty()) return e;
      vkBindImageMemory(h_.device_, *out, mem, 0);
      VkImageViewCreateInfo vci{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
      vci.image = *out;
      vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
      vci.format = format;
      vci.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      if (VkResult r = vkCreateImageView(h_.device_, &vci, nullptr, view); r != VK_SUCCESS)
        return vk_error("vkCreateImageView", r);
      views_.push_back(*view);
      return {};
    }

    std::string descriptors() {
      // Sized for exactly one set: one sampled image, one sampler, two storage images and one
      // uniform buffer, matching the five bindings of the layout.
      const VkDescriptorPoolSize sizes[4] = {{VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, 1},
                                             {VK_DESCRIPTOR_TYPE_SAMPLER, 1},
                                             {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 2},
                                             {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 1}};
      VkDescriptorPoolCreateInfo dpci{VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO};
      dpci.maxSets = 1;
      dpci.poolSizeCount = 4;
      dpci.pPoolSizes = sizes;
      if (VkResult r = vkCreateDescriptorPool(h_.device_, &dpci, nullptr, &dpool_); r != VK_SUCCESS)
        return vk_error("vkCreateDescriptorPool", r);
      VkDescriptorSetAllocateInfo dsai{VK_STRUCTURE_TYPE_DESCRIPTOR_SET_ALLOCATE_INFO};
      dsai.descriptorPool = dpool_;
      dsai.descriptorSetCount = 1;
      dsai.pSetLayouts = &h_.set_layout_;
      if (VkResult r = vkAllocateDescriptorSets(h_.device_, &dsai, &set_); r != VK_SUCCESS)
        return vk_error("vkAllocateDescriptorSets", r);

      // The layouts given here are promises about the time of the dispatch. They have to match
      // what the barriers in execute() leave the images in; the sampler entry has no image, so its
      // layout is ignored.
      VkDescriptorImageInfo src{VK_NULL_HANDLE, src_view_, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL};
      VkDescriptorImageInfo sampler{h_.sampler_, VK_NULL_HANDLE, VK_IMAGE_LAYOUT_UNDEFINED};
      VkDescriptorImageInfo y{VK_NULL_HANDLE, y_view_, VK_IMAGE_LAYOUT_GENERAL};
      VkDescriptorImageInfo uv{VK_NULL_HANDLE, uv_view_, VK_IMAGE_LAYOUT_GENERAL};
      VkDescriptorBufferInfo params{params_, 0, 32};
      VkWriteDescriptorSet w[5]{};
      const VkDescriptorType types[5] = {VK_DESCRIPTOR_TYPE_SAMPLED_IMAGE, VK_DESCRIPTOR_TYPE_SAMPLER,
                                         VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, VK_DESCRIPTOR_TYPE_STORAGE_IMAGE,
                                         VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER};
      const VkDescriptorImageInfo* infos[4] = {&src, &sampler, &y, &uv};
      for (std::uint32_t i = 0; i < 5; ++i) {
        w[i].sType = VK_STRUCTURE_TYPE_WRITE_DESCRIPTOR_SET;
        w[i].dstSet = set_;
        w[i].dstBinding = i;
        w[i].descriptorCount = 1;
        w[i].descriptorType = types[i];
        // Bindings 0 to 3 take image infos, so i = 3 picks the chroma view, while binding 4 is the
        // uniform buffer. The infos are locals, which is fine because vkUpdateDescriptorSets reads
        // them before it returns.
        if (i < 4) w[i].pImageInfo = infos[i];
        else w[i].pBufferInfo = &params;
      }
      vkUpdateDescriptorSets(h_.device_, 5, w, 0, nullptr);
      return {};
    }

    // Records a layout change for an image's single mip level and layer. Commands in src_stage
    // finish before those in dst_stage start, and src_access writes become visible to dst_access.
    // No queue ownership changes hands, since one family does all the work.
    void barrier(VkImage img, VkImageLayout from, VkImageLayout to, VkAccessFlags src_access,
                 VkAccessFlags dst_access, VkPipelineStageFlags src_stage, VkPipelineStageFlags dst_stage) {
      VkImageMemoryBarrier b{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER};
      b.oldLayout = from;
      b.newLayout = to;
      b.srcAccessMask = src_access;
      b.dstAccessMask = dst_access;
      b.srcQueueFamilyIndex = b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
      b.image = img;
      b.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
      vkCmdPipelineBarrier(cmd_, src_stage, dst_stage, 0, 0, nullptr, 0, nullptr, 1, &b);
    }

    LavapipeNv12& h_;
    std::uint32_t src_w_ = 0, src_h_ = 0, out_w_ = 0, out_h_ = 0;
    // These four lists own the objects and drive the destructor. The named handles below are plain
    // copies for use while recording, and must not be destroyed separately.
    std::vector<VkDeviceMemory> memory_;
    std::vector<VkBuffer> buffers_;
    std::vector<VkImage> images_;
    std::vector<VkImageView> views_;
    VkBuffer upload_ = VK_NULL_HANDLE, params_ = VK_NULL_HANDLE, download_ = VK_NULL_HANDLE;
    VkDeviceMemory upload_mem_ = VK_NULL_HANDLE, params_mem_ = VK_NULL_HANDLE, download_mem_ = VK_NULL_HANDLE;
    VkImage src_ = VK_NULL_HANDLE, y_ = VK_NULL_HANDLE, uv_ = VK_NULL_HANDLE;
    VkImageView src_view_ = VK_NULL_HANDLE, y_view_ = VK_NULL_HANDLE, uv_view_ = VK_NULL_HANDLE;
    VkDescriptorPool dpool_ = VK_NULL_HANDLE;
    VkDescriptorSet set_ = VK_NULL_HANDLE;
    VkCommandBuffer cmd_ = VK_NULL_HANDLE;
    VkFence fence_ = VK_NULL_HANDLE;
  };

  VkInstance instance_ = VK_NULL_HANDLE;
  // Physical devices belong to the instance and queue_ belongs to the device, so destroy() has no
  // call for either.
  VkPhysicalDevice physical_ = VK_NULL_HANDLE;
  VkDevice device_ = VK_NULL_HANDLE;
  VkQueue queue_ = VK_NULL_HANDLE;
  std::uint32_t queue_family_ = 0;
  VkShaderModule shader_ = VK_NULL_HANDLE;
  VkDescriptorSetLayout set_layout_ = VK_NULL_HANDLE;
  VkPipelineLayout pipeline_layout_ = VK_NULL_HANDLE;
  VkPipeline pipeline_ = VK_NULL_HANDLE;
  VkSampler sampler_ = VK_NULL_HANDLE;
  VkCommandPool pool_ = VK_NULL_HANDLE;
  std::string device_name_;
};

}  // namespace slatewing::capture::testing
