// Compiles every WGSL variant in the case folder and runs the frame cases.
// node run.mjs <folder> <packages>: every *.wgsl is compiled (render ones with their vertex and
// fragment entry points, compute ones with the compute entry point); every case-*.json
// names a variant ("compute" or "render") and its program, constants and input,
// params, matrices and coefficient files, and gets an output file (rows unpadded).
// <packages> is the folder holding the runner's node_modules (scripts/install-deps
// installs them once per clone, under .cache/npm/).
// Exit 77: nothing to run on here.
import { readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [folder, packages] = process.argv.slice(2);
let webgpu;
try {
  const entry = createRequire(join(packages, 'package.json')).resolve('webgpu');
  webgpu = await import(pathToFileURL(entry).href);
} catch (e) {
  console.error('no webgpu package:', e.message);
  process.exit(77);
}
Object.assign(globalThis, webgpu.globals);
const gpu = webgpu.create(['backend=opengles']);
const adapter = await gpu.requestAdapter({ featureLevel: 'compatibility' });
if (!adapter) { console.error('no adapter'); process.exit(77); }
const want = {
  maxStorageBuffersPerShaderStage: Math.min(adapter.limits.maxStorageBuffersPerShaderStage, 6),
  maxStorageBufferBindingSize: Math.min(adapter.limits.maxStorageBufferBindingSize, 2147483652),
  maxBufferSize: Math.min(adapter.limits.maxBufferSize, 2147483647),
};
if (want.maxStorageBuffersPerShaderStage < 6) { console.error('too few storage buffers'); process.exit(77); }
const device = await adapter.requestDevice({ requiredLimits: want });
let failed = false;

async function compile(name, code) {
  device.pushErrorScope('validation');
  const module = device.createShaderModule({ code });
  const info = await module.getCompilationInfo();
  for (const m of info.messages) {
    if (m.type === 'error') { console.error(`${name}:${m.lineNum}:${m.linePos}: ${m.message}`); failed = true; }
  }
  const err = await device.popErrorScope();
  if (err) { console.error(`${name}: ${err.message}`); failed = true; }
  return module;
}

const files = readdirSync(folder).sort();
for (const f of files.filter((f) => f.endsWith('.wgsl'))) {
  const code = readFileSync(join(folder, f), 'utf8');
  const module = await compile(f, code);
  const constants = { 100: 2, 101: 4, 102: 16, 103: 0 };
  device.pushErrorScope('validation');
  if (code.includes('fn undistort_compute')) {
    device.createComputePipeline({ layout: 'auto', compute: { module, entryPoint: 'undistort_compute', constants } });
  } else {
    const format = code.includes('texture_2d<u32>') ? 'rgba16uint' : 'rgba32float';
    device.createRenderPipeline({
      layout: 'auto',
      vertex: { module, entryPoint: 'undistort_vertex', constants },
      fragment: { module, entryPoint: 'undistort_fragment', constants, targets: [{ format }] },
      primitive: { topology: 'triangle-strip', frontFace: 'ccw', cullMode: 'none' },
    });
  }
  const err = await device.popErrorScope();
  if (err) { console.error(`${f} pipeline: ${err.message}`); failed = true; }
}

function storage(bytes, extra = 0) {
  const size = Math.max(16, Math.ceil(bytes.byteLength / 4) * 4);
  const b = device.createBuffer({ size, usage: GPUBufferUsage.STORAGE | GPUBufferUsage.COPY_DST | extra });
  device.queue.writeBuffer(b, 0, bytes);
  return b;
}

// The render variant draws into a 32-bit float target from a texture of the input; the
// compute variant writes the output buffer from a buffer of it. The texture is read back
// with rows padded to 256 bytes, written without the padding.
function warp(c, read) {
  const module = device.createShaderModule({ code: readFileSync(join(folder, c.program), 'utf8') });
  const params = device.createBuffer({ size: 320, usage: GPUBufferUsage.UNIFORM | GPUBufferUsage.COPY_DST });
  device.queue.writeBuffer(params, 0, read(c.params));
  const entries = [
    { binding: 0, resource: { buffer: params } },
    { binding: 1, resource: { buffer: storage(read(c.matrices)) } },
    { binding: 2, resource: { buffer: storage(read(c.coeffs)) } },
    { binding: 3, resource: { buffer: storage(new Uint8Array(4096)) } },
    { binding: 4, resource: { buffer: storage(new Uint8Array(16)) } },
  ];
  const row = c.output_size / c.height;
  const padded = c.variant === 'render' ? Math.ceil(row / 256) * 256 : row;
  const staging = device.createBuffer({ size: padded * c.height, usage: GPUBufferUsage.MAP_READ | GPUBufferUsage.COPY_DST });
  const enc = device.createCommandEncoder();
  if (c.variant === 'render') {
    const format = 'rgba32float';
    const pipeline = device.createRenderPipeline({
      layout: 'auto',
      vertex: { module, entryPoint: 'undistort_vertex', constants: c.constants },
      fragment: { module, entryPoint: 'undistort_fragment', constants: c.constants, targets: [{ format }] },
      primitive: { topology: 'triangle-strip', frontFace: 'ccw', cullMode: 'none' },
    });
    const size = [c.width, c.height];
    const input = device.createTexture({ size, format, usage: GPUTextureUsage.TEXTURE_BINDING | GPUTextureUsage.COPY_DST });
    device.queue.writeTexture({ texture: input }, read(c.input), { bytesPerRow: row }, size);
    const target = device.createTexture({ size, format, usage: GPUTextureUsage.RENDER_ATTACHMENT | GPUTextureUsage.COPY_SRC });
    entries.push({ binding: 5, resource: input.createView() });
    const group = device.createBindGroup({ layout: pipeline.getBindGroupLayout(0), entries });
    const pass = enc.beginRenderPass({
      colorAttachments: [{ view: target.createView(), loadOp: 'clear', clearValue: { r: 0, g: 0, b: 0, a: 1 }, storeOp: 'store' }],
    });
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, group);
    pass.draw(6, 1, 0, 0);
    pass.end();
    enc.copyTextureToBuffer({ texture: target }, { buffer: staging, bytesPerRow: padded }, size);
  } else {
    const pipeline = device.createComputePipeline({
      layout: 'auto', compute: { module, entryPoint: 'undistort_compute', constants: c.constants } });
    const out = device.createBuffer({ size: c.output_size, usage: GPUBufferUsage.STORAGE | GPUBufferUsage.COPY_SRC });
    entries.push({ binding: 5, resource: { buffer: storage(read(c.input)) } }, { binding: 6, resource: { buffer: out } });
    const group = device.createBindGroup({ layout: pipeline.getBindGroupLayout(0), entries });
    const pass = enc.beginComputePass();
    pass.setPipeline(pipeline);
    pass.setBindGroup(0, group);
    pass.dispatchWorkgroups(Math.ceil(c.width / 8), Math.ceil(c.height / 8), 1);
    pass.end();
    enc.copyBufferToBuffer(out, 0, staging, 0, c.output_size);
  }
  device.queue.submit([enc.finish()]);
  return { staging, row, padded };
}

for (const f of files.filter((f) => f.startsWith('case-') && f.endsWith('.json'))) {
  const c = JSON.parse(readFileSync(join(folder, f), 'utf8'));
  const read = (n) => new Uint8Array(readFileSync(join(folder, n)));
  device.pushErrorScope('validation');
  const { staging, row, padded } = warp(c, read);
  const err = await device.popErrorScope();
  if (err) { console.error(`${f}: ${err.message}`); failed = true; continue; }
  await staging.mapAsync(GPUMapMode.READ);
  const mapped = new Uint8Array(staging.getMappedRange());
  const output = new Uint8Array(c.output_size);
  for (let y = 0; y < c.height; y++) output.set(mapped.subarray(y * padded, y * padded + row), y * row);
  writeFileSync(join(folder, c.output), output);
  staging.unmap();
}
device.destroy();
process.exit(failed ? 1 : 0);
