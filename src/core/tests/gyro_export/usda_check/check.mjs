// Reads every exported USD camera layer of a folder with an independent parser of the
// USD text grammar and checks it against what the test that wrote it expects (the
// .json beside each .usda: the camera's orientation (w, x, y, z) per frame, whether
// focal-length samples must be there, the vertical aperture).
// Usage: node check.mjs <folder holding node_modules> <folder of layers>
// Exit 77: the parser is not installed there, and the test skips.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const [packageRoot, layersDir] = process.argv.slice(2);
// The package's index imports a path node cannot resolve; its grammar module alone works.
const grammar = join(packageRoot, "node_modules", "@kroxilon", "usda-parser", "lib", "usda-parser.peggy.js");
if (!existsSync(grammar)) {
    console.log(`skipped: @kroxilon/usda-parser is not installed in ${packageRoot} (see scripts/install-deps)`);
    process.exit(77);
}
const { parse } = await import(pathToFileURL(grammar).href);

let failures = 0;
const fail = (file, what) => {
    console.log(`${file}: ${what}`);
    failures++;
};

// USD's row-vector matrix: the transposed rotation of (w, x, y, z), then the translation.
function expectedMatrix([w, x, y, z]) {
    return [
        [w * w + x * x - y * y - z * z, 2 * (x * y + w * z), 2 * (x * z - w * y), 0],
        [2 * (x * y - w * z), w * w - x * x + y * y - z * z, 2 * (y * z + w * x), 0],
        [2 * (x * z + w * y), 2 * (y * z - w * x), w * w - x * x - y * y + z * z, 0],
        [7, -7, 1.5, 1],
    ];
}

const definition = (statements, type, name) =>
    (statements ?? []).find((s) => s.type === "definition" && s.defType === type && s.name === name);
const declaration = (statements, name) =>
    (statements ?? []).find((s) => s.type === "declaration" && s.reference === name);
const samplesOf = (decl) => decl?.value?.declarations?.values;

const layers = existsSync(layersDir) ? readdirSync(layersDir).filter((f) => f.endsWith(".usda")) : [];
if (layers.length === 0) fail(layersDir, "no layers were written");
for (const file of layers) {
    const want = JSON.parse(readFileSync(join(layersDir, file.replace(/\.usda$/, ".json")), "utf8"));
    let doc;
    try {
        doc = parse(readFileSync(join(layersDir, file), "utf8"));
    } catch (e) {
        fail(file, `does not parse: ${e.message}`);
        continue;
    }
    const head = doc.descriptor?.assignments ?? [];
    const defaultPrim = head.find((a) => a.identifier === "defaultPrim");
    if (defaultPrim?.value !== "root") fail(file, `defaultPrim is ${JSON.stringify(defaultPrim?.value)}`);
    const frames = want.orientations.length;
    if (head.find((a) => a.identifier === "endTimeCode")?.value !== frames) fail(file, "endTimeCode is not the frame count");

    const xform = definition(definition(doc.statements, "Xform", "root")?.statements, "Xform", "TarvelonCamera");
    if (!xform) {
        fail(file, "no /root/TarvelonCamera");
        continue;
    }
    const matrices = samplesOf(declaration(xform.statements, "xformOp:transform.timeSamples"));
    if (!Array.isArray(matrices) || matrices.length !== frames) {
        fail(file, `${matrices?.length} transform samples for ${frames} frames`);
    } else {
        matrices.forEach((sample, i) => {
            if (sample.index !== i + 1) fail(file, `sample ${i} has time code ${sample.index}`);
            const expected = expectedMatrix(want.orientations[i]);
            const ok = sample.value.length === 4 &&
                sample.value.every((row, r) => row.length === 4 && row.every((v, c) => Math.abs(v - expected[r][c]) <= 1e-12));
            if (!ok) fail(file, `time code ${i + 1}: ${JSON.stringify(sample.value)} is not ${JSON.stringify(expected)}`);
        });
    }

    const camera = definition(xform.statements, "Camera", "TarvelonCamera");
    if (!camera) {
        fail(file, "no Camera under /root/TarvelonCamera");
        continue;
    }
    const focal = declaration(camera.statements, "focalLength")?.value;
    if (!(typeof focal === "number" && focal > 0)) fail(file, `focal length ${focal}`);
    const focalSamples = samplesOf(declaration(camera.statements, "focalLength.timeSamples"));
    if (want.samples) {
        if (!Array.isArray(focalSamples) || focalSamples.length !== frames ||
            !focalSamples.every((s, i) => s.index === i + 1 && typeof s.value === "number")) {
            fail(file, `focal-length samples ${JSON.stringify(focalSamples)}`);
        } else if (focalSamples[0].value !== focal) {
            fail(file, "the first focal-length sample is not the focal length");
        }
    } else if (focalSamples !== undefined) {
        fail(file, "focal-length samples where none belong");
    }
    const horizontal = declaration(camera.statements, "horizontalAperture")?.value;
    const vertical = declaration(camera.statements, "verticalAperture")?.value;
    if (horizontal !== 0.35) fail(file, `horizontal aperture ${horizontal}`);
    if (!(Math.abs(vertical - want.vertical_aperture) <= 1e-12)) fail(file, `vertical aperture ${vertical}`);
}
console.log(`${layers.length} layers read, ${failures} failures`);
process.exit(failures ? 1 : 0);
