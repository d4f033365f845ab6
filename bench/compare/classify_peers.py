"""The classification peers: training data, the three trained models written as classifier
definitions for the library, and the peers' predictions over a GeoTIFF.

    classify_peers.py train <folder> <features> <classes> [seed]
        writes training.npz, qda.pkl, svc.pkl, rtrees.yaml and the definitions ml.json,
        iso.json (with Mins and Maxs), svm.json and rt.json into folder
    classify_peers.py predict <qda|iso|svc|rtrees|all> <folder> <in.tif> <out.tif>
        predicts every pixel of in.tif (bands as features) with the model of folder and writes the
        classes as an unsigned 8-bit tiled GeoTIFF (all: each model's, out.tif's name prefixed
        with the model's)

Maximum likelihood is QuadraticDiscriminantAnalysis with equal priors and no regularisation: its
class of greatest posterior is the class of greatest -ln|S| - d'S^-1 d, the score the library
ranks. ISO cluster is the same on features scaled to Mins..Maxs. The support-vector model is
sklearn's SVC (libsvm inside) trained on the scaled features and written with libsvm's own fields;
random trees are OpenCV's, saved, gzipped and base64url-coded.
"""
import base64
import gzip
import json
import pickle
import sys
from pathlib import Path

import cv2
import numpy as np
from osgeo import gdal
from sklearn.discriminant_analysis import QuadraticDiscriminantAnalysis
from sklearn.svm import SVC

gdal.UseExceptions()
TILED = ["TILED=YES", "BLOCKXSIZE=256", "BLOCKYSIZE=256", "BIGTIFF=IF_SAFER"]


def training_data(features, classes, seed):
    """Gaussian clusters of distinct means and covariances, in 0 .. 1000."""
    generator = np.random.default_rng(seed)
    samples, labels = [], []
    for c in range(classes):
        mean = generator.uniform(200, 800, features)
        root = generator.normal(0, 1, (features, features)) * generator.uniform(20, 60)
        samples.append(generator.multivariate_normal(mean, root @ root.T + np.eye(features) * 25, 120))
        labels.append(np.full(120, c))
    return np.vstack(samples), np.concatenate(labels)


def classes_json(classes):
    return [{"ClassValue": c, "ClassName": f"class {c}", "Red": 30 * c % 256, "Green": 60 * c % 256,
             "Blue": 90 * c % 256} for c in range(classes)]


def statistics_definition(name, qda, features, classes):
    stats = []
    for c in range(classes):
        covariance = qda.covariance_[c]
        inverse = np.linalg.inv(covariance)
        _, ln_det = np.linalg.slogdet(covariance)
        packed = [float(inverse[r, s]) for r in range(features) for s in range(r, features)]
        stats.append({"LnDet": float(ln_det), "Means": [float(v) for v in qda.means_[c]], "InvCovarMat": packed})
    return {"Classifier": name, "RasterIsSegmented": False, "NumberBands": features,
            "Classes": classes_json(classes), "MLC_Stats": stats}


def svm_definition(svc, features, classes, mins, maxs):
    k = len(svc.classes_)
    vectors = []
    for i, vector in enumerate(svc.support_vectors_):
        vectors.append({"sv_coeff": [float(v) for v in svc.dual_coef_[:, i]], "vector": [float(v) for v in vector]})
    kernels = {"linear": "linear", "poly": "polynomial", "rbf": "rbf", "sigmoid": "sigmoid"}
    return {"Classifier": "SupportVector", "RasterIsSegmented": False, "NumberBands": features,
            "Classes": classes_json(classes), "Mins": mins, "Maxs": maxs, "svm_type": "c_svc",
            "kernel_type": kernels[svc.kernel], "degree": int(svc.degree), "gamma": float(svc._gamma),
            "coef0": float(svc.coef0), "nr_class": k, "total_sv": int(len(svc.support_vectors_)),
            "rho": [float(-v) for v in svc.intercept_], "label": [int(v) for v in svc.classes_],
            "nr_sv": [int(v) for v in svc.n_support_], "SV": vectors}


def rt_definition(yaml_bytes, features, classes):
    compressed = gzip.compress(yaml_bytes)
    text = base64.urlsafe_b64encode(compressed).decode().rstrip("=")
    text += "A" * (-len(text) % 4)
    strings = [text[i:i + 76] for i in range(0, len(text), 76)]
    return {"Classifier": "RandomTrees", "RasterIsSegmented": False, "NumberBands": features,
            "Classes": classes_json(classes), "SizeOfByteArray": len(compressed), "MaxStringSizeUsed": 76,
            "NumberOfStrings": len(strings), "ByteArrayAsArrayOfStrings": strings}


def document(definition):
    return json.dumps({"FileVersion": 3, "Definitions": [definition]})


def train(folder, features, classes, seed):
    folder.mkdir(parents=True, exist_ok=True)
    x, y = training_data(features, classes, seed)
    mins, maxs = [float(v) for v in x.min(axis=0)], [float(v) for v in x.max(axis=0)]
    scaled = (x - np.array(mins)) / (np.array(maxs) - np.array(mins))
    iso = QuadraticDiscriminantAnalysis(priors=np.full(classes, 1.0 / classes), reg_param=0.0,
                                        store_covariance=True).fit(scaled, y)
    qda = QuadraticDiscriminantAnalysis(priors=np.full(classes, 1.0 / classes), reg_param=0.0,
                                        store_covariance=True).fit(x, y)
    svc = SVC(kernel="rbf", C=10.0, gamma=0.7).fit(scaled, y)
    rtrees = cv2.ml.RTrees_create()
    rtrees.setMaxDepth(8)
    rtrees.setTermCriteria((cv2.TERM_CRITERIA_MAX_ITER, 20, 0))
    rtrees.train(x.astype(np.float32), cv2.ml.ROW_SAMPLE, y.astype(np.int32))
    rtrees.save(str(folder / "rtrees.yaml"))
    (folder / "qda.pkl").write_bytes(pickle.dumps(qda))
    (folder / "iso.pkl").write_bytes(pickle.dumps({"model": iso, "mins": mins, "maxs": maxs}))
    (folder / "svc.pkl").write_bytes(pickle.dumps({"model": svc, "mins": mins, "maxs": maxs}))
    definitions = {
        "ml.json": statistics_definition("MaximumLikelihood", qda, features, classes),
        "iso.json": dict(statistics_definition("IsoCluster", iso, features, classes), Mins=mins, Maxs=maxs),
        "svm.json": svm_definition(svc, features, classes, mins, maxs),
        "rt.json": rt_definition((folder / "rtrees.yaml").read_bytes(), features, classes),
    }
    for name, definition in definitions.items():
        (folder / name).write_text(document(definition))


def scaled_by(model, pixels):
    return (pixels - np.array(model["mins"])) / (np.array(model["maxs"]) - np.array(model["mins"]))


def predict(kind, folder, source, target):
    dataset = gdal.Open(str(source))
    pixels = dataset.ReadAsArray().reshape(dataset.RasterCount, -1).T.astype(np.float64)
    if kind == "rtrees":
        model = cv2.ml.RTrees_load(str(folder / "rtrees.yaml"))
        classes = model.predict(pixels.astype(np.float32))[1].ravel()
    elif kind == "qda":
        classes = pickle.loads((folder / "qda.pkl").read_bytes()).predict(pixels)
    else:
        model = pickle.loads((folder / f"{kind}.pkl").read_bytes())
        classes = model["model"].predict(scaled_by(model, pixels))
    out = gdal.GetDriverByName("GTiff").Create(str(target), dataset.RasterXSize, dataset.RasterYSize, 1,
                                               gdal.GDT_Byte, TILED)
    out.SetGeoTransform(dataset.GetGeoTransform())
    out.SetProjection(dataset.GetProjection())
    out.GetRasterBand(1).SetNoDataValue(255)
    out.GetRasterBand(1).WriteArray(classes.astype(np.uint8).reshape(dataset.RasterYSize, dataset.RasterXSize))
    out = None


if __name__ == "__main__":
    if sys.argv[1] == "train":
        train(Path(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 1)
    elif sys.argv[2] == "all":
        out = Path(sys.argv[5])
        for kind in ("qda", "iso", "svc", "rtrees"):
            predict(kind, Path(sys.argv[3]), Path(sys.argv[4]), out.with_name(f"{kind}-{out.name}"))
    else:
        predict(sys.argv[2], Path(sys.argv[3]), Path(sys.argv[4]), Path(sys.argv[5]))
